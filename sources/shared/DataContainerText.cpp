// The text, stream and file forms of CDataContainer.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/filesystem/operations.hpp>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>

#include "shared/DataContainerTree.h"
#include "shared/exception/Exception.h"

namespace shared {
namespace {

using Access = ContainerAccess;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator>;

/// A number beyond the range of doubles: zero when it is too small, infinity when it is too large.
double outOfRange(std::string_view text) {
  const auto mark = std::min(text.find_first_of("eE"), text.size());
  const auto significand = text.substr(0, mark);
  const auto point = std::min(significand.find('.'), significand.size());
  const auto first = significand.find_first_of("123456789");
  long long power = first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point);

  bool small = power < 0;
  if (mark < text.size()) {
    auto exponent = text.substr(mark + 1);
    if (exponent.front() == '+')
      exponent.remove_prefix(1);
    int value = 0;
    const auto [stop, error] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    small = error == std::errc() ? power + value < 0 : exponent.front() == '-';
  }
  const double magnitude = small ? 0.0 : HUGE_VAL;
  return text.front() == '-' ? -magnitude : magnitude;
}

/// Hands the parser's events on to a document, or to a writer, and stops the parser at a level too many.
///
/// The numbers come as text and are read here: the parser's full precision reads some of them as another number, such
/// as 0e90 or 9e308, and reads out of its tables for others, such as 2.2e-338.
template <typename Target>
class CDepthLimiter {
public:
  explicit CDepthLimiter(Target& document) : m_document(document) {}

  bool Null() { return m_document.Null(); }
  bool Bool(bool value) { return m_document.Bool(value); }
  bool Int(int value) { return m_document.Int(value); }
  bool Uint(unsigned value) { return m_document.Uint(value); }
  bool Int64(std::int64_t value) { return m_document.Int64(value); }
  bool Uint64(std::uint64_t value) { return m_document.Uint64(value); }
  bool Double(double value) { return m_document.Double(value); }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) { return number({text, size}); }
  bool String(const char* text, rapidjson::SizeType size, bool) { return m_document.String(text, size, true); }
  bool Key(const char* text, rapidjson::SizeType size, bool) { return String(text, size, true); }
  bool StartObject() { return ++m_depth <= kMaxDepth && m_document.StartObject(); }
  bool StartArray() { return ++m_depth <= kMaxDepth && m_document.StartArray(); }
  bool EndObject(rapidjson::SizeType members) { return --m_depth, m_document.EndObject(members); }
  bool EndArray(rapidjson::SizeType elements) { return --m_depth, m_document.EndArray(elements); }

private:
  /// Integers become what the parser makes of them, and a double when they are too long; the doubles are correctly
  /// rounded.
  bool number(std::string_view text) {
    const auto* const begin = text.data();
    const auto* const end = begin + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t negative = 0;
      std::uint64_t positive = 0;
      if (text.front() == '-' ? std::from_chars(begin, end, negative).ec == std::errc()
                              : std::from_chars(begin, end, positive).ec == std::errc())
        return text.front() == '-' ? m_document.Int64(negative) : m_document.Uint64(positive);
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    return m_document.Double(error == std::errc() ? value : outOfRange(text));
  }

  Target& m_document;
  int m_depth = 0;
};

template <typename Encoding, typename Stream, typename Target>
rapidjson::ParseResult parseInto(Stream& stream, Target& target) {
  CDepthLimiter<Target> limiter(target);
  return rapidjson::GenericReader<Encoding, rapidjson::UTF8<>>().template Parse<rapidjson::kParseNumbersAsStringsFlag>(
      stream, limiter);
}

void throwIfFailed(const rapidjson::ParseResult& result) {
  if (result.IsError()) {
    const bool tooDeep = result.Code() == rapidjson::kParseErrorTermination;
    throw exception::CJSONParse(tooDeep ? "The document is nested too deeply." : GetParseError_En(result.Code()),
                                static_cast<int>(result.Offset()));
  }
}

template <typename Encoding, typename Stream>
CDataContainer parse(Stream& stream) {
  rapidjson::ParseResult result;
  auto generate = [&](JsonDocument& document) {
    result = parseInto<Encoding>(stream, document);
    return !result.IsError();
  };
  JsonDocument document(&Access::allocator);
  document.Populate(generate);
  throwIfFailed(result);
  return Access::adopt(std::move(static_cast<JsonValue&>(document)));
}

struct StringOutput {
  using Ch = char;
  void Put(char character) { text.push_back(character); }
  void Flush() {}

  std::string text;
};

/// Appends to the caller's text.
struct AppendingOutput {
  using Ch = char;
  void Put(char character) { text.push_back(character); }
  void Flush() {}

  std::string& text;
};

/// RapidJSON's own writer stops in mid-text at a NaN or an infinity.
template <typename Writer>
struct FiniteWriter : Writer {
  using Writer::Writer;
  bool Double(double value) { return std::isfinite(value) ? Writer::Double(value) : Writer::Null(); }
};

template <typename Writer>
std::string write(const JsonValue& root) {
  StringOutput output;
  FiniteWriter<Writer> writer(output);
  root.Accept(writer);
  return std::move(output.text);
}

constexpr bool isPlain(char character) {
  return static_cast<unsigned char>(character) >= 0x20 && character != '"' && character != '\\';
}

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = kOnes * 0x80;

/// The high bit of each quote, backslash or byte under 0x20 of the word, and of each byte from 0x80 where `kAscii`, and
/// maybe of bytes after one, where a borrow went. A quote's or a backslash's word has the high bits of the bytes',
/// which the three share.
template <bool kAscii>
constexpr std::uint64_t marksOf(std::uint64_t bytes) {
  const auto quotes = bytes ^ (kOnes * '"');
  const auto backslashes = bytes ^ (kOnes * '\\');
  return ((((quotes - kOnes) | (backslashes - kOnes) | (bytes - kOnes * 0x20)) & ~bytes) | (kAscii ? bytes : 0)) &
         kHighs;
}

/// The first byte from `at` on that a JSON string does not hold as it is, or `end`: a quote, a backslash or a control
/// character, or a byte from 0x80 where `kAscii`. Sixteen or eight bytes are looked at together, since most texts hold
/// none.
template <bool kAscii = false>
[[gnu::always_inline]] inline const char* firstToEscape(const char* at, const char* const end) {
#if defined(__SSE2__)
  for (; end - at >= 16; at += 16) {
    const auto bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
    const auto quotes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const auto backslashes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const auto marks = _mm_movemask_epi8(_mm_or_si128(controls, _mm_or_si128(quotes, backslashes))) |
                       (kAscii ? _mm_movemask_epi8(bytes) : 0);
    if (marks != 0)
      return at + static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(marks)));
  }
#endif
  for (; end - at >= 8; at += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    const auto marks = marksOf<kAscii>(bytes);
    if (marks != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return at + static_cast<unsigned>(__builtin_ctzll(marks)) / 8;  // the first in memory is a true one
#else
      break;
#endif
    }
  }
  while (at != end && isPlain(*at) && (!kAscii || static_cast<unsigned char>(*at) < 0x80))
    ++at;
  return at;
}

/// The length of the text's start that a JSON string holds as it is.
[[gnu::always_inline]] inline std::size_t plainLength(std::string_view text) {
  return static_cast<std::size_t>(firstToEscape(text.data(), text.data() + text.size()) - text.data());
}

/// A table of the bytes that have a property, by the byte's unsigned value.
template <typename Property>
constexpr std::array<bool, 256> byteTable(Property property) {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte)
    table[static_cast<std::size_t>(byte)] = property(static_cast<char>(byte));
  return table;
}

constexpr bool isIn(std::string_view set, char character) {
  return set.find(character) != std::string_view::npos;
}

constexpr auto kAfterInteger = byteTable([](char character) { return isIn(".eE0123456789", character); });
constexpr auto kInNumber = byteTable([](char character) { return isIn("+-.eE0123456789", character); });
constexpr auto kEscapeLetters = byteTable([](char character) { return isIn(R"("\bfnrt)", character); });

constexpr bool has(const std::array<bool, 256>& table, char character) {
  return table[static_cast<unsigned char>(character)];
}

constexpr bool isDigit(char character) {
  return character >= '0' && character <= '9';
}

/// Whether serialize() writes the text back as it is once parsed: compact, each string escaped as the writer escapes
/// it, each number as the writer writes the number read from it, and not too deep. Such is all that serialize() writes.
/// Short integers are looked at as text; other numbers are read and written again, which costs more, but far less than
/// the long way. `kAscii` refuses any byte from 0x80 too.
template <bool kAscii = false>
class CWrittenAsItIs {
public:
  explicit CWrittenAsItIs(std::string_view text) : m_begin(text.data()), m_end(text.data() + text.size()) {}

  // One pass without recursion: the containers open at the text's place are bits of a word, an object's set, the
  // innermost lowest. Each part below is given where it begins and gives where it ends, or null where the text is not
  // such. A container's text must end with a closer, so that within it the byte after any other but a closer is there
  // to be read without a look at the end.
  bool check() const {
    const char* at = m_begin;
    if (at == m_end)
      return false;
    if (*at != '{' && *at != '[')
      return scalarAlone();
    if (m_end[-1] != '}' && m_end[-1] != ']')
      return false;
    std::uint64_t objects = 0;
    int depth = 0;
    for (;;) {
      switch (*at) {
        case '{':
        case '[': {
          if (depth == kDeepest)
            return false;
          const bool isObject = *at == '{';
          if (at[1] == (isObject ? '}' : ']')) {
            at += 2;
            if (depth == 0 || at == m_end)
              return depth == 0 && at == m_end;
            break;
          }
          ++depth;
          objects = objects << 1 | (isObject ? 1 : 0);
          if (!(at = isObject ? key(at + 1) : at + 1))
            return false;
          continue;
        }
        case '"':
          at = string(at);
          break;
        case 't':
          at = word(at, "true");
          break;
        case 'f':
          at = word(at, "false");
          break;
        case 'n':
          at = word(at, "null");
          break;
        default:
          at = number(at);
      }
      if (!at)
        return false;
      // After a value: the next one of its container, or the ends of the containers that it closes.
      for (;;) {
        const char next = *at++;
        if ((objects & 1) != 0) {
          if (next == ',') {
            if (!(at = key(at)))
              return false;
            break;
          }
          if (next != '}')
            return false;
        } else {
          if (next == ',')
            break;
          if (next != ']')
            return false;
        }
        objects >>= 1;
        if (--depth == 0 || at == m_end)
          return depth == 0 && at == m_end;
      }
    }
  }

private:
  static constexpr int kDeepest = 64;
  static constexpr std::ptrdiff_t kLongestInteger = 18;
  static constexpr std::size_t kLongestNumber = 25;  // longer than any that the writer writes
  static constexpr std::ptrdiff_t kMostDecimalDigits = 15;

  // A number is looked at whole, as no byte after it stops its digits.
  bool scalarAlone() const {
    const char* end = nullptr;
    switch (*m_begin) {
      case '"':
        end = string(m_begin);
        break;
      case 't':
        end = word(m_begin, "true");
        break;
      case 'f':
        end = word(m_begin, "false");
        break;
      case 'n':
        end = word(m_begin, "null");
        break;
      default:
        return writtenAsItIs({m_begin, static_cast<std::size_t>(m_end - m_begin)});
    }
    return end == m_end;
  }

  // Within a container, where the closing quote is not the last byte, and the colon is looked at with it.
  [[gnu::always_inline]] const char* key(const char* at) const {
    if (*at != '"' || !(at = closingQuote(at + 1)))
      return nullptr;
    return at[1] == ':' ? at + 2 : nullptr;
  }

  [[gnu::always_inline]] const char* string(const char* at) const {
    at = closingQuote(at + 1);
    return at ? at + 1 : nullptr;
  }

  // Sixteen or eight bytes at a time, which hold most names with their closing quote. Kept in the loop of check(), as
  // a call would cost a short name more than its look; a string with escapes goes on out of it.
  [[gnu::always_inline]] const char* closingQuote(const char* at) const {
    at = firstToEscape<kAscii>(at, m_end);
    return at != m_end && *at == '"' ? at : afterEscapes(at);
  }

  [[gnu::noinline]] const char* afterEscapes(const char* at) const {
    while (at != m_end && *at == '\\' && (at = escape(at + 1))) {
      at = firstToEscape<kAscii>(at, m_end);
      if (at != m_end && *at == '"')
        return at;
    }
    return nullptr;
  }

  // As RapidJSON's writer writes them: its own letters, or \u00 and two upper-case digits for the other controls.
  const char* escape(const char* at) const {
    if (at == m_end)
      return nullptr;
    const char letter = *at++;
    if (has(kEscapeLetters, letter))
      return at;
    const auto digits = std::string_view(at, static_cast<std::size_t>(m_end - at)).substr(0, 4);
    if (letter != 'u' || digits.size() < 4 || digits.substr(0, 2) != "00" || (digits[2] != '0' && digits[2] != '1'))
      return nullptr;
    const char last = digits[3];
    const bool isHexDigit = isDigit(last) || (last >= 'A' && last <= 'F');
    const int code = (digits[2] - '0') * 16 + (last <= '9' ? last - '0' : last - 'A' + 10);
    return isHexDigit && !isIn("\b\t\n\f\r", static_cast<char>(code)) ? at + 4 : nullptr;
  }

  // Within a container, whose last byte stops any number.
  [[gnu::always_inline]] static const char* number(const char* start) {
    const bool negative = *start == '-';
    const char* const first = negative ? start + 1 : start;
    const char* at = first;
    while (isDigit(*at))
      ++at;
    const auto count = at - first;
    if (count > 0 && count <= kLongestInteger && (*first != '0' || (count == 1 && !negative))) {
      if (!has(kAfterInteger, *at))
        return at;
      if (const char* const end = *at == '.' ? shortDecimal(first, at) : nullptr)
        return end;
    }
    return anyNumber(start);
  }

  static const char* anyNumber(const char* start) {
    const char* at = start;
    while (has(kInNumber, *at))
      ++at;
    return writtenAsItIs({start, static_cast<std::size_t>(at - start)}) ? at : nullptr;
  }

  // The fraction after an integer's digits, when it ends the number and makes it an exact short decimal, as
  // isExactShortDecimal() tells of the text, here told as it is read: the most common of the numbers that are not
  // integers, spared a second look at their text. As 5^n divides 10^n, the digits of the fraction alone tell whether it
  // divides the digits.
  static const char* shortDecimal(const char* first, const char* point) {
    const char* at = point + 1;
    std::uint64_t fraction = 0;
    std::uint64_t fivePower = 1;
    while (isDigit(*at)) {
      fraction = fraction * 10 + static_cast<std::uint64_t>(*at++ - '0');  // past 15 digits, refused
      fivePower *= 5;
    }
    const auto digits = at - first - 1;
    // number() lets a zero begin the digits only as the only one.
    const bool isShort = at - point > 1 && at[-1] != '0' && digits <= kMostDecimalDigits &&
                         (point - first > 1 || point[-1] != '0' || point[1] != '0') && !has(kInNumber, *at);
    return isShort && fraction % fivePower == 0 ? at : nullptr;
  }

  /// As CDepthLimiter reads it and FiniteWriter writes it.
  static bool writtenAsItIs(std::string_view number) {
    if (number.empty() || number.size() > kLongestNumber)
      return false;
    const auto* const begin = number.data();
    const auto* const end = begin + number.size();
    std::array<char, 32> written;  // read no further than it is written
    const char* writtenEnd = nullptr;
    const auto isInteger = [](char character) { return character != '.' && character != 'e' && character != 'E'; };
    if (std::all_of(begin, end, isInteger)) {
      std::int64_t negative = 0;
      std::uint64_t positive = 0;
      if (number.front() == '-' ? std::from_chars(begin, end, negative).ec == std::errc()
                                : std::from_chars(begin, end, positive).ec == std::errc()) {
        writtenEnd = number.front() == '-'
                         ? std::to_chars(written.data(), written.data() + written.size(), negative).ptr
                         : std::to_chars(written.data(), written.data() + written.size(), positive).ptr;
        return std::string_view(written.data(), static_cast<std::size_t>(writtenEnd - written.data())) == number;
      }
    }
    if (isExactShortDecimal(number))
      return true;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value))
      return false;
    writtenEnd = rapidjson::internal::dtoa(value, written.data());
    return std::string_view(written.data(), static_cast<std::size_t>(writtenEnd - written.data())) == number;
  }

  // Such a number, as 40.25, is its double's shortest text: no other text of at most 15 digits lies within a unit of
  // the double's last place of it, so the writer gives its digits back, in the same form when there is a digit other
  // than zero before the point or right after it.
  static bool isExactShortDecimal(std::string_view number) {
    if (number.front() == '-')
      number.remove_prefix(1);
    const auto point = static_cast<std::size_t>(std::find(number.begin(), number.end(), '.') - number.begin());
    if (point == 0 || point == number.size() || point + 1 == number.size() || number.back() == '0' ||
        number.size() - 1 > static_cast<std::size_t>(kMostDecimalDigits) ||
        (number[0] == '0' && (point > 1 || number[2] == '0')))
      return false;
    std::uint64_t digits = 0;
    for (std::size_t at = 0; at < number.size(); ++at) {
      const char character = number[at];
      if (at == point)
        continue;
      if (character < '0' || character > '9')
        return false;
      digits = digits * 10 + static_cast<std::uint64_t>(character - '0');
    }
    // The double holds digits / 10^n exactly when 5^n divides the digits: what is left is under 2^53, over 2^n.
    std::uint64_t fivePower = 1;
    for (auto fraction = number.size() - point - 1; fraction > 0; --fraction)
      fivePower *= 5;
    return digits % fivePower == 0;
  }

  template <std::size_t kSize>
  const char* word(const char* at, const char (&expected)[kSize]) const {
    constexpr auto size = kSize - 1;
    return static_cast<std::size_t>(m_end - at) >= size && std::memcmp(at, expected, size) == 0 ? at + size : nullptr;
  }

  const char* const m_begin;
  const char* const m_end;
};

std::string readToEnd(std::istream& stream) {
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string CDataContainer::serialize() const {
  const std::lock_guard lock(m_mutex);
  if (!m_tree)
    return "{}";
  return write<rapidjson::Writer<StringOutput>>(Access::root(*this));
}

void CDataContainer::appendJson(std::string& json, std::string_view text) {
  // Most texts need no escape, and the writer would copy them as they are.
  if (plainLength(text) == text.size()) {
    json.push_back('"');
    json.append(text).push_back('"');
    return;
  }
  AppendingOutput output{json};
  rapidjson::Writer<AppendingOutput>(output).String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

char* CDataContainer::writePlainAscii(char* out, std::string_view text) {
  // Each word is copied as it is looked at; the last word may overlap the one before it, and a short text's two halves
  // each other.
  const auto load = [&text](std::size_t at, auto bytes) {
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    return bytes;
  };
  const auto store = [](char* to, auto bytes) { std::memcpy(to, &bytes, sizeof bytes); };
  const auto size = text.size();
  char* const to = out + 1;
  std::uint64_t marks = 0;
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      const auto bytes = load(at, std::uint64_t{});
      marks |= marksOf</*kAscii*/ true>(bytes);
      store(to + at, bytes);
    }
    const auto last = load(size - 8, std::uint64_t{});
    marks |= marksOf</*kAscii*/ true>(last);
    store(to + size - 8, last);
  } else if (size >= 4) {
    const auto first = load(0, std::uint32_t{});
    const auto last = load(size - 4, std::uint32_t{});
    marks = marksOf</*kAscii*/ true>(first | std::uint64_t{last} << 32);
    store(to, first);
    store(to + size - 4, last);
  } else {
    std::uint64_t bytes = kOnes * 'a';
    for (std::size_t at = 0; at < size; ++at) {
      bytes = bytes << 8 | static_cast<unsigned char>(text[at]);
      to[at] = text[at];
    }
    marks = marksOf</*kAscii*/ true>(bytes);
  }
  if (marks != 0)
    return nullptr;
  out[0] = '"';
  to[size] = '"';
  return to + size + 1;
}

bool CDataContainer::isCompactAscii(std::string_view text) {
  return CWrittenAsItIs</*kAscii*/ true>(text).check();
}

void CDataContainer::appendCompact(std::string& json, std::string_view text) {
  if (CWrittenAsItIs<>(text).check()) {
    json.append(text);
    return;
  }
  const auto start = json.size();
  AppendingOutput output{json};
  FiniteWriter<rapidjson::Writer<AppendingOutput>> writer(output);
  const std::string terminated(text);  // read up to its first zero, as the constructor reads it
  rapidjson::StringStream stream(terminated.c_str());
  const auto result = parseInto<rapidjson::UTF8<>>(stream, writer);
  if (result.IsError())
    json.resize(start);
  throwIfFailed(result);
}

void CDataContainer::serializeToFile(const std::string& fileName) const {
  const auto text = serialize();
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file)
    throw exception::CException("Unable to write file " + fileName);
}

void CDataContainer::printToLog(std::ostream& stream) const {
  const std::lock_guard lock(m_mutex);
  stream << '\n' << write<rapidjson::PrettyWriter<StringOutput>>(Access::root(*this));
}

void CDataContainer::deserialize(const std::string& text) {
  *this = CDataContainer();
  if (text == "{}")
    return;  // as most stored configurations are, and without a document's stack
  rapidjson::StringStream stream(text.c_str());
  *this = parse<rapidjson::UTF8<>>(stream);
}

void CDataContainer::deserializeFromFile(const std::string& fileName) {
  *this = CDataContainer();
  boost::system::error_code ignored;
  std::ifstream file;
  if (boost::filesystem::is_regular_file(fileName, ignored))
    file.open(fileName, std::ios::binary);
  if (!file.is_open())
    throw exception::CException("Unable to open file " + fileName);

  const auto bytes = readToEnd(file);
  rapidjson::MemoryStream memory(bytes.data(), bytes.size());
  rapidjson::AutoUTFInputStream<unsigned, rapidjson::MemoryStream> stream(memory);
  *this = parse<rapidjson::AutoUTF<unsigned>>(stream);
}

std::istream& operator>>(std::istream& stream, CDataContainer& target) {
  try {
    target.deserialize(readToEnd(stream));
    stream.setstate(std::ios::eofbit);
  } catch (const exception::CJSONParse&) {
    stream.setstate(std::ios::failbit);
  }
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const CDataContainer& source) {
  return stream << source.serialize();
}

}  // namespace shared
