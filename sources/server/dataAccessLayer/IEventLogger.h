#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace dataAccessLayer {

/// The log of system events; a new one is announced as a database::entities::CEventLogger after the commit. Any thread
/// may call. Reads and failures are IEventLoggerRequester's.
class IEventLogger {
public:
  using Events = std::vector<boost::shared_ptr<database::entities::CEventLogger>>;

  virtual ~IEventLogger() = default;

  /// Both date the event now, and return its id. An entry whose code is not defined throws CEmptyResult.
  virtual int addEvent(const database::entities::ESystemEventCode& code, const std::string& who,
                       const std::string& what) = 0;
  virtual int addEvent(const database::entities::CEventLogger& entry) = 0;

  virtual Events getEvents() const = 0;
  /// The same list as the JSON array of the records.
  virtual database::JsonPages getEventsAsJson() const = 0;
  virtual boost::shared_ptr<database::entities::CEventLogger> getEvent(int eventId) const = 0;
  virtual boost::shared_ptr<database::entities::CEventLogger> getLastEvent() const = 0;
  virtual Events getEventsFrom(int eventId) const = 0;
  virtual Events getEventsRange(int offset, int count) const = 0;
  /// The same lists as the JSON arrays of the records.
  virtual database::JsonPages getEventsFromAsJson(int eventId) const = 0;
  virtual database::JsonPages getEventsRangeAsJson(int offset, int count) const = 0;
};

}  // namespace dataAccessLayer
