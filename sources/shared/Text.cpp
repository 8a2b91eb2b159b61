/*
 * Compares, checks, shortens and repairs byte strings without regard to the locale. isUtf8() has a
 * short way for ASCII and otherwise lets Poco decode each character, as asValidUtf8() does from
 * the start.
 */
#include "shared/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <Poco/TextConverter.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

namespace shared {
namespace {

// Most texts are ASCII, which sixteen bytes at a time tell.
bool isAscii(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t at = 0;
  // Of 20 bytes, one pass takes 16 and all_of tests the last 4.
  for (; at + 2 * sizeof kHighBits <= bytes.size(); at += 2 * sizeof kHighBits) {
    std::uint64_t eight[2];
    std::memcpy(eight, bytes.data() + at, sizeof eight);
    if (((eight[0] | eight[1]) & kHighBits) != 0)
      return false;
  }
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

}  // namespace

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  // Folds ASCII letters only; the bytes of other characters must match exactly.
  const auto fold = [](char letter) { return letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter; };
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

bool isPlainName(std::string_view name) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\\0"sv) == std::string_view::npos;
}

std::ostream& operator<<(std::ostream& stream, const Excerpt& excerpt) {
  if (excerpt.text.size() <= excerpt.length)
    return stream << excerpt.text;

  // Not in the middle of a character: the bytes that continue one are 10xxxxxx.
  auto length = excerpt.length;
  // Steps back 3 bytes at most, so malformed text loses no more. "aéb" (4 bytes) cut at 2 would
  // split the é: length drops to 1, and 3 more bytes are told.
  while (length + 3 > excerpt.length && length > 0 && (static_cast<unsigned char>(excerpt.text[length]) & 0xC0) == 0x80)
    --length;
  return stream << excerpt.text.substr(0, length) << "... (" << excerpt.text.size() - length << " more bytes)";
}

bool isUtf8(std::string_view bytes) {
  if (isAscii(bytes))
    return true;
  const Poco::UTF8Encoding utf8;
  const std::string text(bytes);
  for (Poco::TextIterator character(text, utf8), end(text); character != end; ++character) {
    // Poco gives a negative value for a malformed sequence.
    if (*character < 0)
      return false;
  }
  return true;
}

std::string asValidUtf8(const std::string& bytes) {
  const Poco::UTF8Encoding utf8;
  std::string text;
  // Malformed sequences become the converter's default '?'; zero bytes do too, though isUtf8()
  // accepts them.
  Poco::TextConverter(utf8, utf8).convert(bytes, text, [](int character) { return character == 0 ? '?' : character; });
  return text;
}

}  // namespace shared
