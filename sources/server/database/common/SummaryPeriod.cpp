/*
 * Finds the calendar period that holds a time: the time is cut down to the start of its hour, day,
 * month or year, and the end is the start of the next one.
 */
#include "server/database/common/SummaryPeriod.h"

#include <stdexcept>

#include "shared/dateTime/IsoTime.h"

namespace database::common {

using boost::gregorian::date;
using boost::gregorian::days;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using entities::EAcquisitionSummaryType;

SummaryPeriod::SummaryPeriod(const EAcquisitionSummaryType& periodType, const ptime& time) : type(periodType) {
  // Checked first, as a special time has no calendar date to cut down.
  if (time.is_special()) {
    throw std::out_of_range("tm unable to handle " + shared::dateTime::toIsoString(time) +
                            (time.is_infinity() ? " date value" : " value"));
  }

  const date day = time.date();
  switch (type) {
    case EAcquisitionSummaryType::kHour:
      start = ptime(day, hours(time.time_of_day().hours()));
      end = start + hours(1);
      break;
    case EAcquisitionSummaryType::kDay:
      start = ptime(day);
      end = ptime(day + days(1));
      break;
    case EAcquisitionSummaryType::kMonth:
      start = ptime(date(day.year(), day.month(), 1));
      // For 10 February 2024 the month ends on the 29th, and one day more gives 1 March.
      end = ptime(day.end_of_month() + days(1));
      break;
    case EAcquisitionSummaryType::kYear:
      start = ptime(date(day.year(), 1, 1));
      end = ptime(date(day.year(), 12, 31) + days(1));
      break;
  }
}

}  // namespace database::common
