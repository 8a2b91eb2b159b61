#pragma once

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace shared::dateTime {

/// The format takes the flags of Boost.DateTime: "%Y-%m-%d %H:%M:%S".
std::string formatDateTime(const boost::posix_time::ptime& dateTime, const std::string& format);

}  // namespace shared::dateTime
