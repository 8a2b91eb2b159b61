#include "shared/dateTime/IsoTime.h"

#include <optional>

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>

namespace shared::dateTime {
namespace {

using boost::posix_time::ptime;

constexpr std::string_view kShape = "00000000T000000.000000";
constexpr std::size_t kLengthWithoutFraction = 15;

/// Reads exactly what toIsoString writes for an ordinary time.
std::optional<ptime> fromCanonicalText(std::string_view text) {
  if (text.size() != kShape.size() && text.size() != kLengthWithoutFraction)
    return std::nullopt;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (kShape[index] == '0' ? text[index] < '0' || text[index] > '9' : text[index] != kShape[index])
      return std::nullopt;
  }
  const auto number = [text](std::size_t first, std::size_t count) {
    int value = 0;
    for (auto index = first; index < first + count && index < text.size(); ++index)
      value = value * 10 + (text[index] - '0');
    return value;
  };
  return ptime(boost::gregorian::date(number(0, 4), number(4, 2), number(6, 2)),
               boost::posix_time::time_duration(number(9, 2), number(11, 2), number(13, 2), number(16, 6)));
}

}  // namespace

std::string toIsoString(const ptime& time) {
  if (time.is_special())
    return boost::posix_time::to_iso_string(time);

  const auto day = time.date().year_month_day();
  const auto clock = time.time_of_day();
  std::string text(kShape.substr(0, clock.fractional_seconds() == 0 ? kLengthWithoutFraction : kShape.size()));
  const auto put = [&text](std::size_t last, unsigned value) {
    for (; value != 0; value /= 10)
      text[last--] = static_cast<char>('0' + value % 10);
  };
  put(7, day.year * 10000 + day.month * 100 + day.day);
  put(14, clock.hours() * 10000 + clock.minutes() * 100 + clock.seconds());
  put(21, clock.fractional_seconds());
  return text;
}

ptime fromIsoString(const std::string& text) {
  if (const auto time = fromCanonicalText(text))
    return *time;
  // Boost reads the first character of each half without looking whether there is one.
  if (text.empty() || text.front() == 'T' || text.back() == 'T')
    throw boost::bad_lexical_cast();
  return boost::posix_time::from_iso_string(text);
}

}  // namespace shared::dateTime
