#pragma once

#include <array>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "server/database/entities/Enums.h"

namespace database::common {

/// The shortest first, which is the order to compute them in.
inline constexpr std::array kSummaryTypes{
    entities::EAcquisitionSummaryType::kHour, entities::EAcquisitionSummaryType::kDay,
    entities::EAcquisitionSummaryType::kMonth, entities::EAcquisitionSummaryType::kYear};

/// The hour, day, month or year that holds a time.
struct SummaryPeriod {
  /// Throws std::out_of_range for not-a-date-time and the infinities.
  SummaryPeriod(const entities::EAcquisitionSummaryType& periodType, const boost::posix_time::ptime& time);

  /// An hour is computed from values, and any other period from the summaries of its sourceType().
  bool isHour() const { return type == entities::EAcquisitionSummaryType::kHour; }
  entities::EAcquisitionSummaryType sourceType() const { return entities::EAcquisitionSummaryType(type - 1); }

  entities::EAcquisitionSummaryType type;
  boost::posix_time::ptime start;
  boost::posix_time::ptime end;  // the start of the next
};

}  // namespace database::common
