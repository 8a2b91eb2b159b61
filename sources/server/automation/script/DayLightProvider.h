#pragma once

#include <mutex>
#include <optional>

#include "server/dateTime/ITimeZoneProvider.h"
#include "shared/ILocation.h"
#include "shared/currentTime/Provider.h"

namespace automation::script {

/// Today's sunrise and sunset in local time, worked out once a day. Any thread may call.
class CDayLightProvider {
public:
  /// Keeps the time zone of this moment; without one, the times are UTC.
  CDayLightProvider(boost::shared_ptr<shared::ILocation> location, const dateTime::ITimeZoneProvider& timeZoneProvider,
                    const shared::currentTime::CProvider& clock = shared::currentTime::Provider());

  /// Both throw CInvalidParameter when the sun does not cross the horizon today, and what the location throws.
  boost::posix_time::ptime getSunriseTime() const { return today().sunrise; }
  boost::posix_time::ptime getSunsetTime() const { return today().sunset; }

private:
  struct Day {
    boost::gregorian::date date;
    boost::posix_time::ptime sunrise;
    boost::posix_time::ptime sunset;
  };

  Day today() const;
  boost::posix_time::ptime toLocalTime(const boost::gregorian::date& date, double universalHours) const;

  const boost::shared_ptr<shared::ILocation> m_location;
  const dateTime::TimeZonePointer m_timeZone;
  const shared::currentTime::CProvider m_clock;
  mutable std::mutex m_mutex;  // guards m_lastDay
  mutable std::optional<Day> m_lastDay;
};

}  // namespace automation::script
