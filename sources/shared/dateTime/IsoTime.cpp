#include "shared/dateTime/IsoTime.h"

#include <algorithm>
#include <optional>

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>

namespace shared::dateTime {
namespace {

using boost::posix_time::ptime;

constexpr std::string_view kShape = "00000000T000000.000000";
constexpr std::size_t kLengthWithoutFraction = 15;

bool hasShape(std::string_view text) {
  if (text.size() != kShape.size() && text.size() != kLengthWithoutFraction)
    return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (kShape[index] == '0' ? text[index] < '0' || text[index] > '9' : text[index] != kShape[index])
      return false;
  }
  return true;
}

/// Of a text of the shape, the number written from `first` on.
int number(std::string_view text, std::size_t first, std::size_t count) {
  int value = 0;
  for (auto index = first; index < first + count && index < text.size(); ++index)
    value = value * 10 + (text[index] - '0');
  return value;
}

/// Reads exactly what toIsoString writes for an ordinary time.
std::optional<ptime> fromCanonicalText(std::string_view text) {
  if (!hasShape(text))
    return std::nullopt;
  return ptime(boost::gregorian::date(number(text, 0, 4), number(text, 4, 2), number(text, 6, 2)),
               boost::posix_time::time_duration(number(text, 9, 2), number(text, 11, 2), number(text, 13, 2),
                                                number(text, 16, 6)));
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

bool CCanonicalIsoStrings::contains(std::string_view text) {
  const auto areDigits = [text](std::size_t first, std::size_t count) {
    return std::all_of(text.begin() + first, text.begin() + first + count, [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool hasFraction = text.size() == kShape.size();
  if ((text.size() != kLengthWithoutFraction && !hasFraction) || text[8] != 'T' || !areDigits(9, 6) ||
      (hasFraction && (text[15] != '.' || !areDigits(16, 6) || number(text, 16, 6) == 0)))
    return false;
  if (number(text, 9, 2) > 23 || number(text, 11, 2) > 59 || number(text, 13, 2) > 59)
    return false;
  if (m_day.front() != '\0' && std::equal(m_day.begin(), m_day.end(), text.begin()))
    return true;

  if (!areDigits(0, 8))
    return false;
  const int year = number(text, 0, 4);
  const int month = number(text, 4, 2);
  const int day = number(text, 6, 2);
  constexpr int kDaysOfMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool isLeap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // Boost's calendar knows the years from 1400 to 9999 alone.
  if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDaysOfMonth[month - 1] ||
      (month == 2 && day == 29 && !isLeap))
    return false;
  std::copy_n(text.begin(), m_day.size(), m_day.begin());
  return true;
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
