#pragma once

#include <optional>
#include <string>
#include <string_view>

// Values are stored as the texts that the plugins gave. The engines disagree on what such a text is worth as a number
// (SQLite reads "n/a" as 0, PostgreSQL fails the statement), so all reckoning with them is done here.
namespace database::common {

/// None unless the whole text, blanks around it apart, is one finite decimal number.
std::optional<double> toFiniteNumber(std::string_view text);

/// The sum, exact for integers and else to 15 digits. A total that is no finite number counts as 0; an increment or a
/// sum that is none throws CInvalidParameter.
std::string addIncrement(std::string_view total, std::string_view increment);

}  // namespace database::common
