#include "shared/dateTime/DateTimeContainer.h"

#include <Poco/DateTime.h>
#include <Poco/LocalDateTime.h>

#include "shared/currentTime/Provider.h"

namespace shared::dateTime {
namespace {

boost::posix_time::ptime toBoost(const Poco::LocalDateTime& time) {
  return {boost::gregorian::date(time.year(), time.month(), time.day()),
          boost::posix_time::time_duration(time.hour(), time.minute(), time.second())};
}

}  // namespace

CDateTimeContainer::CDateTimeContainer() : m_dateTime(currentTime::Provider().now()) {}

CDateTimeContainer::CDateTimeContainer(const Poco::DateTime& utc) : m_dateTime(toBoost(Poco::LocalDateTime(utc))) {}

Poco::DateTime CDateTimeContainer::getPocoDateTime() const {
  const auto date = m_dateTime.date();
  const auto time = m_dateTime.time_of_day();
  return {date.year(),
          date.month(),
          date.day(),
          static_cast<int>(time.hours()),
          static_cast<int>(time.minutes()),
          static_cast<int>(time.seconds())};
}

}  // namespace shared::dateTime
