#pragma once

#include <functional>

#include "shared/DataContainer.h"

namespace location {

class IAutoLocation {
public:
  /// Gets "latitude", "longitude", "altitude" and "timezone".
  using Completion = std::function<void(const shared::CDataContainer& location)>;

  virtual ~IAutoLocation() = default;

  /// Starts one attempt and returns at once. The completion runs on another thread, and only after a success.
  virtual void tryAutoLocate(Completion completion) = 0;
};

}  // namespace location
