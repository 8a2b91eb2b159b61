#include "shared/encryption/Base64.h"

#include <cstdint>

namespace shared::encryption {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string CBase64::encode(const unsigned char* bytes, std::size_t length) {
  std::string text;
  std::uint32_t bits = 0;
  unsigned bitCount = 0;
  for (std::size_t index = 0; index < length; ++index) {
    bits = bits << 8 | bytes[index];
    for (bitCount += 8; bitCount >= 6; bitCount -= 6)
      text += kAlphabet[bits >> (bitCount - 6) & 0x3F];
  }
  if (bitCount > 0)
    text += kAlphabet[bits << (6 - bitCount) & 0x3F];
  text.resize((text.size() + 3) / 4 * 4, '=');
  return text;
}

std::string CBase64::decode(const std::string& text) {
  std::string bytes;
  std::uint32_t bits = 0;
  unsigned bitCount = 0;
  for (const char character : text) {
    const auto value = kAlphabet.find(character);
    if (value == std::string_view::npos)
      break;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes += static_cast<char>(bits >> bitCount & 0xFF);
    }
  }
  return bytes;
}

std::optional<std::string> CBase64::decodeStrictly(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  std::string decoded;
  std::uint32_t bits = 0;
  unsigned bitCount = 0;
  for (const char character : text.substr(0, text.size() - padding)) {
    const auto value = kAlphabet.find(character);
    if (value == std::string_view::npos)
      return std::nullopt;
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      decoded += static_cast<char>(bits >> bitCount & 0xFF);
    }
  }
  return decoded;
}

}  // namespace shared::encryption
