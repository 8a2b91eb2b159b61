#pragma once

#include <mutex>

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "server/web/rest/service/IRestService.h"

namespace communication {
class ISendMessageAsync;
}
namespace dataAccessLayer {
class IDeviceManager;
}
namespace database {
class IDataProvider;
namespace entities {
struct CDevice;
}
}  // namespace database
namespace pluginSystem {
class CManager;
}

namespace web::rest::service {

/// The installed plugins, their instances, and a client's requests to an instance. No route runs in one transaction:
/// each may wait for a plugin, which needs the database meanwhile.
class CPlugin : public IRestService {
public:
  /// The message sender must outlive the service.
  CPlugin(boost::shared_ptr<database::IDataProvider> dataProvider,
          boost::shared_ptr<pluginSystem::CManager> pluginManager,
          boost::shared_ptr<dataAccessLayer::IDeviceManager> deviceManager,
          communication::ISendMessageAsync& messageSender, bool developerMode,
          boost::posix_time::time_duration answerTimeout = boost::posix_time::seconds(30));

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getAvailablePlugins() const;
  Answer getAvailablePluginsInformation(const Words& words, const std::string& body) const;
  Answer getAvailablePluginsWithPackage() const;

  Answer getAllPluginsInstance() const;
  Answer getAllPluginsInstanceWithState() const;
  Answer getInstancesHandlingManuallyDeviceCreation() const;
  Answer getOnePluginInstance(const Words& words) const;
  Answer getPluginInstanceState(const Words& words) const;
  Answer getPluginInstanceDevices(const Words& words) const;
  Answer getPluginInstanceLog(const Words& words) const;
  Answer getPluginInstanceRunning(const Words& words) const;

  Answer createPluginInstance(const Words& words, const std::string& body) const;
  Answer updatePluginInstance(const Words& words, const std::string& body) const;
  Answer startPluginInstance(const Words& words) const;
  Answer stopPluginInstance(const Words& words) const;
  Answer deletePluginInstance(const Words& words) const;
  Answer deleteAllPluginsInstance() const;

  Answer getPluginBinding(const Words& words) const;
  Answer createDeviceManually(const Words& words, const std::string& body) const;
  Answer sendExtraQuery(const Words& words, const std::string& body) const;
  Answer sendDeviceExtraQuery(const Words& words, const std::string& body) const;

  /// Throws unless the word is the id of an instance.
  int toExistingInstanceId(const std::string& word) const;
  Answer startExtraQuery(int instanceId, const std::string& query, const std::string& body,
                         const std::string& device) const;

  std::string generateUniqueDeviceName(int instanceId) const;
  boost::shared_ptr<database::entities::CDevice> addManualDevice(int instanceId,
                                                                 const shared::CDataContainer& request) const;
  void discardManualDevice(int deviceId) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<pluginSystem::CManager> m_pluginManager;
  const boost::shared_ptr<dataAccessLayer::IDeviceManager> m_deviceManager;
  communication::ISendMessageAsync& m_messageSender;
  const bool m_developerMode;
  const boost::posix_time::time_duration m_answerTimeout;

  mutable std::mutex m_namingMutex;  // held from choosing a manual device's name until its row is committed
};

}  // namespace web::rest::service
