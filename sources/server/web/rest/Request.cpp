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

  // The parser also takes "+infinity", and carries the hour 99 over into the following days.
  const auto date = shared::dateTime::fromIsoString(word);
  if (date.is_special() ||
      !shared::startsWith(word, shared::dateTime::toIsoString(date).substr(0, kLengthWithoutFraction)))
    throw shared::exception::CInvalidParameter(word + " : is not a date");
  return date;
}

}  // namespace web::rest
