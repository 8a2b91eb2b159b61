#include "server/web/rest/Request.h"

#include <algorithm>

#include <boost/lexical_cast.hpp>

#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/exception/Exception.h"

namespace web::rest {

Words splitWords(std::string_view path) {
  Words words;
  for (std::size_t begin = 0; begin < path.size();) {
    const auto end = std::min(path.find_first_of("/\\", begin), path.size());
    if (end > begin)
      words.emplace_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

int toId(const std::string& word) {
  return boost::lexical_cast<int>(word);
}

boost::posix_time::ptime toDate(const std::string& word) {
  constexpr std::size_t kLengthWithoutFraction = 15;

  const auto refusal = [&word] { return shared::exception::CInvalidParameter(word + " : is not a date"); };
  boost::posix_time::ptime date;
  try {
    date = shared::dateTime::fromIsoString(word);
  } catch (const std::exception&) {
    throw refusal();  // the parser's own text, such as an index out of range, names nothing that was sent
  }
  // The parser also takes "+infinity", ignores what follows the seconds, and carries the hour 99 over into later days.
  const auto wholeSeconds = shared::dateTime::toIsoString(date).substr(0, kLengthWithoutFraction);
  if (date.is_special() || word.substr(0, word.find('.')) != wholeSeconds)
    throw refusal();
  return date;
}

const shared::CDataContainer& requireObject(const shared::CDataContainer& value) {
  if (!value.containsChild({}))
    throw shared::exception::CInvalidParameter("request content : is not an object");
  return value;
}

}  // namespace web::rest
