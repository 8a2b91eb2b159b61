#pragma once

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Boost's ISO basic form ("20200102T030405.500000") without its heavy headers, and quicker.
namespace shared::dateTime {

std::string toIsoString(const boost::posix_time::ptime& time);

/// Throws what Boost's parser throws for a text that is no date-time.
boost::posix_time::ptime fromIsoString(const std::string& text);

}  // namespace shared::dateTime
