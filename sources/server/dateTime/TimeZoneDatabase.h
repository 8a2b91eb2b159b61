#pragma once

#include <string>
#include <vector>

#include "server/dateTime/ITimeZoneProvider.h"

namespace dateTime {

/// The zones of the built-in table, timeZones.csv. Any thread may call.
class CTimeZoneDatabase {
public:
  /// The identifiers ("Europe/Paris"), sorted.
  std::vector<std::string> allIds() const;

  /// Empty for an identifier that is not in the table.
  TimeZonePointer fromId(const std::string& id) const;
};

}  // namespace dateTime
