/*
 * Formats through a stream in the classic locale, so that 0.5 never turns into 0,5.
 */
#include "shared/StringExtension.h"

#include <locale>
#include <sstream>

namespace shared {

std::string CStringExtension::toStringInvariant(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

}  // namespace shared
