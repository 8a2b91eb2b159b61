#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The plugin instances. Any thread may call. An instance that is not there throws CEmptyResult, but for an update,
/// which throws CDatabaseException as does a failure of the engine.
class IPluginRequester {
public:
  virtual ~IPluginRequester() = default;

  /// Returns the new id. The category is always User.
  virtual int addInstance(const entities::CPlugin& newPlugin) = 0;
  virtual boost::shared_ptr<entities::CPlugin> getInstance(int pluginId) const = 0;
  virtual boost::shared_ptr<entities::CPlugin> getSystemInstance() const = 0;
  virtual std::vector<boost::shared_ptr<entities::CPlugin>> getInstances() const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getInstancesAsJson() const = 0;
  /// Those of the list that are of one of the types and have one of the ids, the same way.
  virtual JsonPages getInstancesAsJson(const std::vector<std::string>& types, const std::vector<int>& ids) const = 0;
  /// The ids of the list, in its order, without its rows.
  virtual std::vector<int> getInstanceIds() const = 0;

  /// Writes those of displayName, configuration and autoStart that are defined.
  virtual void updateInstance(const entities::CPlugin& plugin) = 0;
  virtual void removeInstance(int pluginId) = 0;
  virtual void disableAutoStartForAllPluginInstances(const std::string& pluginType) = 0;
};

}  // namespace database
