#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/time_zone_base.hpp>
#include <boost/shared_ptr.hpp>

namespace dateTime {

/// boost::local_time::time_zone_ptr, without its heavy header.
using TimeZonePointer = boost::shared_ptr<boost::date_time::time_zone_base<boost::posix_time::ptime, char>>;

class ITimeZoneProvider {
public:
  virtual ~ITimeZoneProvider() = default;

  /// The zone of the house; empty when that is not a known one. Any thread may call.
  virtual TimeZonePointer get() const = 0;
};

}  // namespace dateTime
