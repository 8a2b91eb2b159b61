#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The log of what happened to each version of each plugin. Any thread may call; a failure of the engine throws
/// CDatabaseException.
class IPluginEventLoggerRequester {
public:
  using Events = std::vector<boost::shared_ptr<entities::CPluginEventLogger>>;

  virtual ~IPluginEventLoggerRequester() = default;

  /// Both date the event now, and return its id.
  virtual int addEvent(const std::string& pluginName, const std::string& pluginVersion,
                       const entities::EEventType& eventType, const std::string& message) = 0;
  virtual int addEvent(const entities::CPluginEventLogger& entry) = 0;

  /// Newest first; with a date, only those after it.
  virtual Events getPluginEvents(const std::string& pluginName, const std::string& pluginVersion) const = 0;
  virtual Events getPluginEvents(const std::string& pluginName, const std::string& pluginVersion,
                                 const boost::posix_time::ptime& fromDate) const = 0;
  /// The same lists as the JSON arrays of the records.
  virtual JsonPages getPluginEventsAsJson(const std::string& pluginName, const std::string& pluginVersion) const = 0;
  virtual JsonPages getPluginEventsAsJson(const std::string& pluginName, const std::string& pluginVersion,
                                          const boost::posix_time::ptime& fromDate) const = 0;
};

}  // namespace database
