#include "server/database/common/IResultHandler.h"

#include <Poco/DateTimeParser.h>

#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common {

boost::posix_time::ptime IResultHandler::extractValueAsBoostTime(int column) const {
  return shared::dateTime::fromIsoString(extractValueAsString(column));
}

Poco::DateTime IResultHandler::extractValueAsPocoTime(int column) const {
  int timeZoneOffset = 0;
  return Poco::DateTimeParser::parse("%Y%m%dT%H%M%S", extractValueAsString(column), timeZoneOffset);
}

shared::CDataContainer IResultHandler::extractValueAsDataContainer(int column) const {
  return shared::CDataContainer(extractValueAsString(column));
}

}  // namespace database::common
