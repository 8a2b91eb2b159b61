#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shared::encryption {

class CBase64 {
public:
  static std::string encode(const unsigned char* bytes, std::size_t length);
  /// Never fails: it stops at the first character outside the alphabet.
  static std::string decode(const std::string& text);
  /// Of RFC 4648, padded: nothing for any other text.
  static std::optional<std::string> decodeStrictly(std::string_view text);
};

}  // namespace shared::encryption
