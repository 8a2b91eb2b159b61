// Text from outside, read as JSON. The first line is a path, the rest the document; what parses must write, and read
// back as what it wrote, and a number must read as the C library reads it.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <boost/lexical_cast.hpp>

#include "Fuzzing.h"
#include "shared/DataContainer.h"
#include "shared/exception/Exception.h"

namespace {

using shared::CDataContainer;

using fuzzing::require;

template <typename Read>
void tolerateRefusal(const Read& read) {
  try {
    read();
  } catch (const shared::exception::CException&) {
  } catch (const boost::bad_lexical_cast&) {
  }
}

void readAt(const CDataContainer& container, const std::string& path) {
  for (const char separator : {'.', CDataContainer::kWholeName}) {
    if (!container.exists(path, separator))
      continue;
    container.containsChild(path, separator);
    container.containsChildArray(path, separator);
    container.containsValue(path, separator);
    tolerateRefusal([&] { container.isNull(path, separator); });
    tolerateRefusal([&] { container.get<std::string>(path, separator); });
    tolerateRefusal([&] { container.get<double>(path, separator); });
    tolerateRefusal([&] { container.get<int>(path, separator); });
    tolerateRefusal([&] { container.get<bool>(path, separator); });
    tolerateRefusal([&] { container.get<std::vector<std::string>>(path, separator); });
    tolerateRefusal([&] { container.getAsMap(path, separator); });
  }
}

/// A document that is one number with a fraction or an exponent reads as the C library reads it.
void compareNumber(const std::string& text, const CDataContainer& container) {
  constexpr const char* kSpace = " \t\n\r";
  const auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos)
    return;
  const auto number = text.substr(begin, text.find_last_not_of(kSpace) + 1 - begin);
  if (number.find_first_not_of("-+.eE0123456789") != std::string::npos ||
      number.find_first_of(".eE") == std::string::npos)
    return;
  const double expected = std::strtod(number.c_str(), nullptr);
  const auto read = container.get<double>();
  require(expected == read && std::signbit(expected) == std::signbit(read));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto lineEnd = input.find('\n');
  const auto path = input.substr(0, lineEnd);
  const auto text = lineEnd == std::string::npos ? input : input.substr(lineEnd + 1);

  CDataContainer container;
  try {
    container.deserialize(text);
  } catch (const shared::exception::CJSONParse&) {
    require(container.empty());
    std::string appended = "[";
    tolerateRefusal([&] { CDataContainer::appendCompact(appended, text); });
    require(appended == "[");
    return 0;
  }

  // Texts are compared rather than trees: with a name twice in an object, a tree is not equal even to itself.
  const auto written = container.serialize();
  require(CDataContainer(written).serialize() == written);
  std::string appended = "[";
  CDataContainer::appendCompact(appended, text);
  require(appended == "[" + written);
  std::ostringstream log;
  container.printToLog(log);
  require(CDataContainer(log.str()).serialize() == written);

  compareNumber(text, container);
  readAt(container, path);
  CDataContainer changed = container;
  tolerateRefusal([&] { changed.set(path, std::string("value")); });
  tolerateRefusal([&] { changed.set(path, CDataContainer(container)); });
  tolerateRefusal([&] { changed.mergeFrom(container); });
  changed.serialize();
  return 0;
}
