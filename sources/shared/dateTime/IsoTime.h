#pragma once

#include <array>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Boost's ISO basic form ("20200102T030405.500000") without its heavy headers, and quicker.
namespace shared::dateTime {

std::string toIsoString(const boost::posix_time::ptime& time);

/// Throws what Boost's parser throws for a text that is no date-time.
boost::posix_time::ptime fromIsoString(const std::string& text);

/// Tells the texts that toIsoString writes for the time that fromIsoString reads in them, which may then be passed on
/// as they are: an existing date and time of day, with a fraction only if it is not zero. It remembers the last day
/// that it found, as the dates of a history come a day at a time. One thread at a time.
class CCanonicalIsoStrings {
public:
  bool contains(std::string_view text);

private:
  std::array<char, 8> m_day{};  // of the last text found, none at first
};

}  // namespace shared::dateTime
