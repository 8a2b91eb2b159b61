#pragma once

#include <cstddef>
#include <string>

namespace shared::encryption {

class CBase64 {
public:
  static std::string encode(const unsigned char* bytes, std::size_t length);
  /// Never fails: it stops at the first character outside the alphabet.
  static std::string decode(const std::string& text);
};

}  // namespace shared::encryption
