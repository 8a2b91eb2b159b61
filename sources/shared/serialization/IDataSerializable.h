#pragma once

#include <string>

namespace shared::serialization {

/// Has a text form.
class IDataSerializable {
public:
  virtual ~IDataSerializable() = default;

  virtual std::string serialize() const = 0;
  virtual void deserialize(const std::string& text) = 0;
};

}  // namespace shared::serialization
