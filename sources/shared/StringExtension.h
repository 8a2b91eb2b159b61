#pragma once

#include <string>

namespace shared {

class CStringExtension {
public:
  /// Six significant digits and a decimal point, whatever the locale.
  static std::string toStringInvariant(double value);
};

}  // namespace shared
