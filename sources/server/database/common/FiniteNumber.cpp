/*
 * Reads stored texts as numbers and adds an increment to a stored total. Both public functions
 * rest on parse, which accepts a text only if std::from_chars consumes it whole; sums are tried on
 * integers first, then on doubles.
 */
#include "server/database/common/FiniteNumber.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "shared/exception/Exception.h"

namespace database::common {
namespace {

template <typename Number>
std::optional<Number> parse(std::string_view text) {
  constexpr auto kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
  // from_chars refuses a leading plus, so it is dropped, but not before a minus, or "+-5" would
  // pass as -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-')
    text.remove_prefix(1);

  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return number;
}

}  // namespace

std::optional<double> toFiniteNumber(std::string_view text) {
  const auto number = parse<double>(text);
  // from_chars also accepts "inf" and "nan", which are ruled out here.
  return number && std::isfinite(*number) ? number : std::nullopt;
}

std::string addIncrement(std::string_view total, std::string_view increment) {
  if (!toFiniteNumber(total))
    total = "0";

  const auto wholeTotal = parse<long long>(total);
  const auto wholeIncrement = parse<long long>(increment);
  // An overflow falls through to doubles: 9223372036854775807 plus 1 gives 9.22337203685478e+18.
  if (long long sum = 0; wholeTotal && wholeIncrement && !__builtin_add_overflow(*wholeTotal, *wholeIncrement, &sum))
    return std::to_string(sum);

  // NAN makes the sum fail the check below, which thus covers unreadable increments too.
  const double sum = *toFiniteNumber(total) + toFiniteNumber(increment).value_or(NAN);
  if (!std::isfinite(sum))
    throw shared::exception::CInvalidParameter("increment : " + std::string(increment) + " gives no finite number");

  std::array<char, 32> text{};
  // Rounding to 15 digits makes 0.1 plus 0.2 read 0.3.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), sum, std::chars_format::general,
                                     std::numeric_limits<double>::digits10);
  return {text.data(), written.ptr};
}

}  // namespace database::common
