/*
 * Supplies the default reads that are built on an engine's basic ones, testing for NULL first or
 * parsing the cell's text.
 */
#include "server/database/common/IResultHandler.h"

#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common {

std::optional<std::string_view> IResultHandler::extractValueAsStoredText(int column) const {
  if (isValueNull(column))
    return std::nullopt;
  return extractValueAsText(column);
}

// Tells a stored 0 from NULL, which extractValueAsInt alone reads as 0 too.
std::optional<int> IResultHandler::extractValueAsIntUnlessNull(int column) const {
  if (isValueNull(column))
    return std::nullopt;
  return extractValueAsInt(column);
}

boost::posix_time::ptime IResultHandler::extractValueAsBoostTime(int column) const {
  return shared::dateTime::fromIsoString(extractValueAsString(column));
}

shared::CDataContainer IResultHandler::extractValueAsDataContainer(int column) const {
  return shared::CDataContainer(extractValueAsString(column));
}

}  // namespace database::common
