/*
 * Passes requests from the rest of the server on to the plugin manager, wrapped in the objects
 * that the plugins take. Most calls are a plain hand-over, with the callback moved into the
 * request so that the answer goes straight to whoever asked. A command does more: it looks up
 * keyword and device in the database, checks the access mode, posts the command and then stores
 * its value.
 */
#include "server/communication/PluginGateway.h"

#include <stdexcept>

#include "server/dataAccessLayer/IAcquisitionHistorizer.h"
#include "server/database/DatabaseException.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/pluginSystem/ExtraQuery.h"
#include "server/pluginSystem/Manager.h"
#include "server/pluginSystem/Requests.h"

namespace communication {

namespace vApi = shared::plugin::vPluginApi;

CPluginGateway::CPluginGateway(boost::shared_ptr<database::IDataProvider> dataProvider,
                               boost::shared_ptr<dataAccessLayer::IAcquisitionHistorizer> acquisitionHistorizer,
                               boost::shared_ptr<pluginSystem::CManager> pluginManager)
    : m_dataProvider(std::move(dataProvider)),
      m_pluginManager(std::move(pluginManager)),
      m_acquisitionHistorizer(std::move(acquisitionHistorizer)) {}

void CPluginGateway::sendCommandAsync(int keywordId, const std::string& body) {
  const auto keyword = m_dataProvider->getKeywordRequester()->getKeyword(keywordId);
  const auto device = m_dataProvider->getDeviceRequester()->getDevice(keyword->deviceId(), false);
  // Checked before anything is posted, so a refused command neither reaches the plugin nor leaves
  // a value in the history.
  if (keyword->accessMode() != vApi::EKeywordAccessMode::kGetSet) {
    VIRELO_LOG(error) << "Can not send command to not writable keyword (" << keywordId << ")";
    throw std::runtime_error("Keyword " + std::to_string(keywordId) + " is not writable");
  }

  const auto command = boost::make_shared<pluginSystem::CDeviceCommand>(device->name(), *keyword, body);
  // Posted before it is stored: if the post throws, no value is recorded for a command that never
  // went out.
  m_pluginManager->postCommand(device->pluginId(), command);
  try {
    m_acquisitionHistorizer->saveData(keywordId, command->getHistorizableObject());
  } catch (const database::CDatabaseException& exception) {
    // The device has the command: below the floor only its value is missing, which the floor counts and tells of.
    if (exception.returnCode() != database::CDatabaseException::kNoRoom)
      throw;
  }
}

std::string CPluginGateway::sendExtraQueryAsync(int pluginId, boost::shared_ptr<vApi::IExtraQueryData> data) {
  // The text returned is the manager's own, passed on unchanged, also when it is empty.
  return m_pluginManager->postExtraQuery(pluginId, boost::make_shared<pluginSystem::CExtraQuery>(std::move(data)));
}

void CPluginGateway::sendManuallyDeviceCreationRequest(int pluginId, const vApi::IManuallyDeviceCreationData& data,
                                                       Callback<std::string> callback) {
  m_pluginManager->postManuallyDeviceCreationRequest(
      pluginId, boost::make_shared<pluginSystem::CManuallyDeviceCreationRequest>(data, std::move(callback)));
}

void CPluginGateway::sendBindingQueryRequest(int pluginId, const vApi::IBindingQueryData& data,
                                             Callback<shared::CDataContainer> callback) {
  m_pluginManager->postBindingQueryRequest(
      pluginId, boost::make_shared<pluginSystem::CBindingQueryRequest>(data, std::move(callback)));
}

// Takes a device and not a plugin, so finding the instance that answers is left to the manager.
// The same holds for the configuration below.
void CPluginGateway::sendDeviceConfigurationSchemaRequest(int deviceId, Callback<shared::CDataContainer> callback) {
  m_pluginManager->postDeviceConfigurationSchemaRequest(deviceId, std::move(callback));
}

void CPluginGateway::sendSetDeviceConfigurationAsync(int deviceId, const shared::CDataContainer& configuration) {
  m_pluginManager->postSetDeviceConfiguration(deviceId, configuration);
}

}  // namespace communication
