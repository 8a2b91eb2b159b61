/*
 * Declares the calls by which the rest of the server addresses plugins. Commands name a keyword
 * and the two configuration calls name a device, while the other calls name the plugin directly.
 * Three calls hand their outcome to a Callback, the extra query returns a string at once, and the
 * command and the configuration update return nothing. The data provider, the plugin manager and
 * the historizer are shared, and held for as long as the gateway lives.
 */
#pragma once

#include "server/communication/ISendMessageAsync.h"

namespace dataAccessLayer {
class IAcquisitionHistorizer;
}
namespace database {
class IDataProvider;
}
namespace pluginSystem {
class CManager;
}

namespace communication {

/// Turns each call into a request object and hands it to the plugin manager.
class CPluginGateway final : public ISendMessageAsync {
public:
  CPluginGateway(boost::shared_ptr<database::IDataProvider> dataProvider,
                 boost::shared_ptr<dataAccessLayer::IAcquisitionHistorizer> acquisitionHistorizer,
                 boost::shared_ptr<pluginSystem::CManager> pluginManager);

  void sendCommandAsync(int keywordId, const std::string& body) override;
  std::string sendExtraQueryAsync(int pluginId,
                                  boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData> data) override;
  void sendManuallyDeviceCreationRequest(int pluginId,
                                         const shared::plugin::vPluginApi::IManuallyDeviceCreationData& data,
                                         Callback<std::string> callback) override;
  void sendBindingQueryRequest(int pluginId, const shared::plugin::vPluginApi::IBindingQueryData& data,
                               Callback<shared::CDataContainer> callback) override;
  void sendDeviceConfigurationSchemaRequest(int deviceId, Callback<shared::CDataContainer> callback) override;
  void sendSetDeviceConfigurationAsync(int deviceId, const shared::CDataContainer& configuration) override;

private:
  // Members are initialised in this order, the manager before the historizer, unlike the
  // constructor's parameters.
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<pluginSystem::CManager> m_pluginManager;
  const boost::shared_ptr<dataAccessLayer::IAcquisitionHistorizer> m_acquisitionHistorizer;
};

}  // namespace communication
