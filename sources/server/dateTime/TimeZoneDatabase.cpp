#include "server/dateTime/TimeZoneDatabase.h"

#include <algorithm>
#include <sstream>

#include <boost/date_time/local_time/tz_database.hpp>

#include "TimeZoneTable.h"

namespace dateTime {
namespace {

/// Calls visit(identifier, line) for each line. A house has one zone, so only the line that is asked for gets parsed.
template <typename Visitor>
void forEachLine(const Visitor& visit) {
  for (auto rest = TimeZoneTable; !rest.empty();) {
    const auto line = rest.substr(0, rest.find('\n'));
    visit(line.substr(1, line.find('"', 1) - 1), line);
    rest.remove_prefix(line.size() + 1);
  }
}

}  // namespace

std::vector<std::string> CTimeZoneDatabase::allIds() const {
  std::vector<std::string> ids;
  forEachLine([&ids](std::string_view id, std::string_view) { ids.emplace_back(id); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

TimeZonePointer CTimeZoneDatabase::fromId(const std::string& id) const {
  boost::local_time::tz_database zones;
  forEachLine([&](std::string_view candidate, std::string_view line) {
    if (candidate == id) {
      std::istringstream text{std::string(line)};
      zones.load_from_stream(text);
    }
  });
  return zones.time_zone_from_region(id);
}

}  // namespace dateTime
