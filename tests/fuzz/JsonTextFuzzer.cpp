// The JSON text that the container checks and writes by hand, held against RapidJSON's own reader and writer: the
// same documents are accepted, and the same bytes are written, whether the text is copied as it is or rewritten.
//
// The two differ on purpose in two things, both of which the reference below does as the container promises:
// - numbers are read as the C library reads them (integers as integers while they fit in 64 bits), since RapidJSON's
//   own reading does not round every double correctly; a NaN or an infinity is written as null;
// - a document nested deeper than 256 levels is refused.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Fuzzing.h"
#include "shared/DataContainer.h"
#include "shared/exception/Exception.h"

namespace {

using shared::CDataContainer;

using fuzzing::require;

constexpr int kDeepest = 256;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

/// RapidJSON's reader feeding RapidJSON's writer, but for the numbers and the depth.
class CReference {
public:
  explicit CReference(Writer& writer) : m_writer(writer) {}

  bool Null() { return m_writer.Null(); }
  bool Bool(bool value) { return m_writer.Bool(value); }
  bool Int(int value) { return m_writer.Int(value); }
  bool Uint(unsigned value) { return m_writer.Uint(value); }
  bool Int64(std::int64_t value) { return m_writer.Int64(value); }
  bool Uint64(std::uint64_t value) { return m_writer.Uint64(value); }
  bool Double(double value) { return std::isfinite(value) ? m_writer.Double(value) : m_writer.Null(); }
  bool String(const char* text, rapidjson::SizeType size, bool) { return m_writer.String(text, size); }
  bool Key(const char* text, rapidjson::SizeType size, bool) { return m_writer.Key(text, size); }
  bool StartObject() { return ++m_depth <= kDeepest && m_writer.StartObject(); }
  bool StartArray() { return ++m_depth <= kDeepest && m_writer.StartArray(); }
  bool EndObject(rapidjson::SizeType members) { return --m_depth, m_writer.EndObject(members); }
  bool EndArray(rapidjson::SizeType elements) { return --m_depth, m_writer.EndArray(elements); }

  bool RawNumber(const char* text, rapidjson::SizeType size, bool) {
    const std::string number(text, size);
    const bool integer = number.find_first_of(".eE") == std::string::npos;
    char* end = nullptr;
    errno = 0;
    if (integer && number.front() == '-') {
      const long long value = std::strtoll(number.c_str(), &end, 10);
      if (errno == 0)
        return Int64(value);
    } else if (integer) {
      const unsigned long long value = std::strtoull(number.c_str(), &end, 10);
      if (errno == 0)
        return Uint64(value);
    }
    return Double(std::strtod(number.c_str(), &end));
  }

private:
  Writer& m_writer;
  int m_depth = 0;
};

/// What the container should write of the text, or none where it should refuse it.
std::optional<std::string> reference(const std::string& text) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  CReference handler(writer);
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, handler).IsError())
    return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string referenceString(const std::string& text) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto expected = reference(text);

  std::optional<std::string> read;
  try {
    read = CDataContainer(text).serialize();
  } catch (const shared::exception::CJSONParse&) {
  }
  require(read == expected);

  std::string appended = "[";
  try {
    CDataContainer::appendCompact(appended, text);
    require(expected && appended == "[" + *expected);
  } catch (const shared::exception::CJSONParse&) {
    require(!expected && appended == "[");
  }

  // What is copied as it is because it is ASCII is written so by the long way too, and bytes from 0x80 never are.
  const bool isAscii = std::all_of(text.begin(), text.end(), [](char byte) { return (byte & 0x80) == 0; });
  if (CDataContainer::isCompactAscii(text))
    require(isAscii && expected && text == *expected);

  std::string json = "[";
  CDataContainer::appendJson(json, text);
  require(json == "[" + referenceString(text));
  std::string plain(text.size() + 2, '\0');
  if (const auto* const end = CDataContainer::writePlainAscii(plain.data(), text))
    require(isAscii && std::string_view(plain.data(), static_cast<std::size_t>(end - plain.data())) == json.substr(1));
  return 0;
}
