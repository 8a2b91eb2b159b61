#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The log of system events; it announces nothing, for which see IEventLogger. Any thread may call; a failure of the
/// engine throws CDatabaseException. Lists come newest first, and a single event that is not there is an empty pointer.
class IEventLoggerRequester {
public:
  using Events = std::vector<boost::shared_ptr<entities::CEventLogger>>;

  virtual ~IEventLoggerRequester() = default;

  /// Dates the event now, and returns its id.
  virtual int addEvent(const entities::ESystemEventCode& code, const std::string& who, const std::string& what) = 0;

  virtual Events getEvents() const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getEventsAsJson() const = 0;
  virtual boost::shared_ptr<entities::CEventLogger> getEvent(int eventId) const = 0;
  virtual boost::shared_ptr<entities::CEventLogger> getLastEvent() const = 0;
  /// Those after this one.
  virtual Events getEventsFrom(int eventId) const = 0;
  virtual Events getEventsRange(int offset, int count) const = 0;
  /// The same lists as the JSON arrays of the records.
  virtual JsonPages getEventsFromAsJson(int eventId) const = 0;
  virtual JsonPages getEventsRangeAsJson(int offset, int count) const = 0;
};

}  // namespace database
