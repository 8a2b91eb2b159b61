#pragma once

namespace shared {

/// Where the house is, as configured at the moment of the call. North and east are positive. Any thread may call.
class ILocation {
public:
  virtual ~ILocation() = default;

  virtual double latitude() const = 0;
  virtual double longitude() const = 0;
  virtual double altitude() const = 0;
};

}  // namespace shared
