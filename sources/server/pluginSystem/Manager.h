#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/shared_ptr.hpp>

#include "server/callback/ISynchronousCallback.h"
#include "server/database/JsonPages.h"
#include "server/pluginSystem/PluginException.h"
#include "server/pluginSystem/Settings.h"
#include "shared/DataContainer.h"
#include "shared/plugin/vPluginApi/historization/Enums.h"

class IPathProvider;

namespace dataAccessLayer {
class IDataAccessLayer;
}
namespace database {
class IDataProvider;
class IPluginRequester;
namespace entities {
struct CPlugin;
}
}  // namespace database
namespace shared {
class ILocation;
namespace plugin::information {
class IInformation;
}
namespace plugin::vPluginApi {
class IBindingQueryRequest;
class IDeviceCommand;
class IManuallyDeviceCreationRequest;
}  // namespace plugin::vPluginApi
}  // namespace shared
namespace task {
class CScheduler;
}

namespace pluginSystem {

class CExtraQuery;
class CRunningInstances;
class IFactory;
class IInstance;
class IQualifier;

/// Knows which plugins are installed and which instances run; starts and stops them, and hands requests to them.
///
/// Any thread may call, but never inside a transaction: a call can wait for a plugin, which needs the database
/// meanwhile. A plugin that is slow or stuck holds up only the calls that are meant for it.
class CManager {
public:
  using PluginList = std::map<std::string, boost::shared_ptr<const shared::plugin::information::IInformation>>;

  CManager(boost::shared_ptr<const IPathProvider> pathProvider, boost::shared_ptr<database::IDataProvider> dataProvider,
           boost::shared_ptr<dataAccessLayer::IDataAccessLayer> dataAccessLayer,
           boost::shared_ptr<shared::ILocation> location, boost::shared_ptr<task::CScheduler> taskScheduler,
           Settings settings = {});
  ~CManager();

  /// Starts the instances with autoStart, skipping those that fail, and the System instance. Then waits until the
  /// former are in the state Running or have ended, at most the timeout, and no longer once isStopAsked answers true.
  void start(const boost::posix_time::time_duration& timeout, const std::function<bool()>& isStopAsked = {});

  /// Asks every instance to stop, and kills those that don't.
  void stop();

  /// Reads the plugins folder again.
  void updatePluginList();
  /// By type.
  PluginList getPluginList() const;
  int getPluginQualityIndicator(const std::string& type) const;

  std::vector<boost::shared_ptr<database::entities::CPlugin>> getInstances() const;
  /// The same list as the JSON array of the records.
  database::JsonPages getInstancesAsJson() const;
  /// Those of the list that run and are of a type that lets a client create a device by hand, the same way.
  database::JsonPages getInstancesHandlingManuallyDeviceCreationAsJson() const;
  boost::shared_ptr<database::entities::CPlugin> getInstance(int id) const;

  /// Adds the row and starts it. When the start throws, nothing of the instance is left.
  int createInstance(const database::entities::CPlugin& data);

  /// Writes the fields that are defined. A running instance is sent a changed configuration; when that throws, the row
  /// is put back.
  void updateInstance(const database::entities::CPlugin& newData);

  /// Stops the instance and removes its row, devices, log and data; leaves the System instance alone. Throws
  /// CInvalidParameter.
  void deleteInstance(int id);

  /// Does nothing when the instance runs. Throws CPluginException. A child that ends at once is no failure of the
  /// start: it shows in the instance's state.
  void startInstance(int id);

  /// Returns once the instance has ended, killing it if need be. Throws CPluginException when even that fails.
  void stopInstance(int id);

  void requestStopInstance(int id);
  void killInstance(int id);

  /// Those with autoStart; the first failure is thrown. Here and below, the type's case is ignored.
  void startAllInstancesOfPlugin(const std::string& type);
  void stopAllInstancesOfPlugin(const std::string& type, const boost::posix_time::time_duration& timeout);

  bool isInstanceRunning(int id) const;

  /// Throws CPluginException when the instance does not run.
  boost::shared_ptr<IInstance> getRunningInstance(int id) const;

  /// Throws CInvalidParameter.
  std::string getInstanceLog(int id) const;

  /// Holds "state" and, where known, "messageId" and "messageData".
  shared::CDataContainer getInstanceFullState(int id) const;
  shared::plugin::vPluginApi::historization::EPluginState getInstanceState(int id) const;

  // These throw CPluginException when the instance does not run or does not take the message.
  void postCommand(int id, const boost::shared_ptr<const shared::plugin::vPluginApi::IDeviceCommand>& command) const;
  void postSetDeviceConfiguration(int deviceId, const shared::CDataContainer& configuration) const;
  /// Returns the id of the task that follows the query, or an empty text when the scheduler refused it.
  std::string postExtraQuery(int id, const boost::shared_ptr<CExtraQuery>& query) const;

  // These answer the request with an error instead.
  void postManuallyDeviceCreationRequest(
      int id, const boost::shared_ptr<shared::plugin::vPluginApi::IManuallyDeviceCreationRequest>& request) const;
  void postBindingQueryRequest(
      int id, const boost::shared_ptr<shared::plugin::vPluginApi::IBindingQueryRequest>& request) const;
  void postDeviceConfigurationSchemaRequest(
      int deviceId, boost::shared_ptr<callback::ISynchronousCallback<shared::CDataContainer>> callback) const;

  /// Call it while the device's row still exists. An instance that can't be told is no failure.
  void postDeviceRemoved(int deviceId) const;

private:
  std::set<int> startAllInstances();
  void waitUntilRunning(std::set<int> ids, const boost::posix_time::time_duration& timeout,
                        const std::function<bool()>& isStopAsked) const;
  std::set<int> requestStopOf(const std::function<bool(const IInstance&)>& isMeant);
  bool killAndWait(const std::set<int>& ids);
  void removeInstance(int id);
  std::mutex& updateMutexOf(int id);

  const Settings m_settings;
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IPluginRequester> m_pluginRequester;
  const boost::shared_ptr<dataAccessLayer::IDataAccessLayer> m_dataAccessLayer;
  const boost::shared_ptr<IQualifier> m_qualifier;
  const std::unique_ptr<IFactory> m_factory;
  const boost::shared_ptr<task::CScheduler> m_taskScheduler;

  mutable std::mutex m_mutex;  // guards both maps
  PluginList m_availablePlugins;
  std::map<int, std::mutex> m_updateMutexes;  // an instance gets its configurations in the order that they are stored

  const std::unique_ptr<CRunningInstances> m_runningInstances;
};

}  // namespace pluginSystem
