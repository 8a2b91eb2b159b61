#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Poco {
class DateTime;
}

namespace shared::dateTime {

/// A local date and time.
class CDateTimeContainer {
public:
  /// The current time.
  CDateTimeContainer();
  explicit CDateTimeContainer(const boost::posix_time::ptime& dateTime) : m_dateTime(dateTime) {}
  /// Converts to local time, in whole seconds.
  explicit CDateTimeContainer(const Poco::DateTime& utc);

  const boost::posix_time::ptime& getBoostDateTime() const { return m_dateTime; }
  /// In whole seconds, and still local.
  Poco::DateTime getPocoDateTime() const;

private:
  boost::posix_time::ptime m_dateTime;
};

}  // namespace shared::dateTime
