#include "server/web/rest/service/Plugin.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "server/communication/ISendMessageAsync.h"
#include "server/dataAccessLayer/IDeviceManager.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IPluginRequester.h"
#include "server/database/Transaction.h"
#include "server/pluginSystem/Manager.h"
#include "server/pluginSystem/Requests.h"
#include "server/web/rest/Routes.h"
#include "server/web/rest/service/PluginAnswer.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/plugin/information/IInformation.h"

namespace web::rest::service {
namespace {

using shared::CDataContainer;

/// The fields are paths, and their values are given as texts. Without fields, the whole package.
CDataContainer select(const CDataContainer& package, const std::vector<std::string>& fields) {
  if (fields.empty())
    return package;
  CDataContainer selection;
  for (const auto& field : fields)
    selection.set(field, package.get<std::string>(field));
  return selection;
}

}  // namespace

CPlugin::CPlugin(boost::shared_ptr<database::IDataProvider> dataProvider,
                 boost::shared_ptr<pluginSystem::CManager> pluginManager,
                 boost::shared_ptr<dataAccessLayer::IDeviceManager> deviceManager,
                 communication::ISendMessageAsync& messageSender, bool developerMode,
                 boost::posix_time::time_duration answerTimeout)
    : m_dataProvider(std::move(dataProvider)),
      m_pluginManager(std::move(pluginManager)),
      m_deviceManager(std::move(deviceManager)),
      m_messageSender(messageSender),
      m_developerMode(developerMode),
      m_answerTimeout(answerTimeout) {}

void CPlugin::configureDispatcher(CRestDispatcher& dispatcher) {
  constexpr auto kCreationFailed = "unknown exception in creating a new plugin instance";
  constexpr auto kStateFailed = "unknown exception in reading plugin instance status";
  constexpr auto kExtraQueryFailed = "unknown exception in sending extra query to plugin";
  constexpr auto kMethodFailed = "unknown exception plugin rest method";

  Routes routes(dispatcher, *this, "plugin");
  routes.get("", &CPlugin::getAvailablePlugins, kCreationFailed);
  routes.put("", &CPlugin::getAvailablePluginsInformation, kCreationFailed);
  routes.get("withPackage", &CPlugin::getAvailablePluginsWithPackage, kCreationFailed);

  routes.get("instance", &CPlugin::getAllPluginsInstance);
  routes.get("instanceWithState", &CPlugin::getAllPluginsInstanceWithState, kStateFailed);
  routes.get("instance/handleManuallyDeviceCreation", &CPlugin::getInstancesHandlingManuallyDeviceCreation);
  routes.get("*", &CPlugin::getOnePluginInstance, "unknown exception in retrieving one plugin instance");
  routes.get("*/state", &CPlugin::getPluginInstanceState, kStateFailed);
  routes.get("*/devices", &CPlugin::getPluginInstanceDevices, "unknown exception in reading plugin instance devices");
  routes.get("*/log", &CPlugin::getPluginInstanceLog, "unknown exception in get plugin instance log");
  routes.get("*/instanceRunning", &CPlugin::getPluginInstanceRunning,
             "unknown exception in reading plugin instance running");

  routes.post("", &CPlugin::createPluginInstance, kCreationFailed);
  routes.put("*", &CPlugin::updatePluginInstance, "unknown exception in updating a plugin instance");
  routes.put("*/start", &CPlugin::startPluginInstance, "unknown exception in starting plugin instance");
  routes.put("*/stop", &CPlugin::stopPluginInstance, "unknown exception in stopping plugin instance");
  routes.remove("*", &CPlugin::deletePluginInstance, "unknown exception in deleting one plugin instance");
  routes.remove("", &CPlugin::deleteAllPluginsInstance, kMethodFailed);

  routes.get("*/binding/*", &CPlugin::getPluginBinding, "unknown exception in executing binding query");
  routes.post("*/createDevice", &CPlugin::createDeviceManually, kMethodFailed);
  routes.post("*/extraQuery/*", &CPlugin::sendExtraQuery, kExtraQueryFailed);
  routes.post("*/deviceExtraQuery/*/*", &CPlugin::sendDeviceExtraQuery, kExtraQueryFailed);
}

Answer CPlugin::getAvailablePlugins() const {
  std::vector<std::string> types;
  for (const auto& plugin : m_pluginManager->getPluginList())
    types.push_back(plugin.first);
  return generateSuccess("plugins", types);
}

Answer CPlugin::getAvailablePluginsInformation(const Words&, const std::string& body) const {
  const CDataContainer request(body);
  const auto fields = request.containsChildArray("fields") ? request.get<std::vector<std::string>>("fields")
                                                           : std::vector<std::string>();
  std::vector<CDataContainer> descriptions;
  for (const auto& [type, information] : m_pluginManager->getPluginList()) {
    if (information->isSupportedOnThisPlatform() && (m_developerMode || !shared::startsWith(type, "dev-")))
      descriptions.push_back(select(*information->getPackage(), fields));
  }
  return generateSuccess("plugins", descriptions);
}

Answer CPlugin::getAvailablePluginsWithPackage() const {
  std::vector<CDataContainer> plugins;
  for (const auto& [type, information] : m_pluginManager->getPluginList()) {
    auto& plugin = plugins.emplace_back();
    plugin.set("type", type);
    plugin.set("package", *information->getPackage());
  }
  return generateSuccess("plugins", plugins);
}

Answer CPlugin::getAllPluginsInstance() const {
  return generateSuccessJson("plugin", m_pluginManager->getInstancesAsJson());
}

// Instances are made by clients, and each may hold a long configuration: the list is read an instance at a time as the
// client takes it. An instance removed meanwhile is left out.
Answer CPlugin::getAllPluginsInstanceWithState() const {
  const auto ids = m_dataProvider->getPluginRequester()->getInstanceIds();
  return generateSuccessInPages("plugin", ids.size(),
                                [ids, manager = m_pluginManager](std::size_t index, std::string& text) {
                                  CDataContainer entry;
                                  try {
                                    entry.set("instance", manager->getInstance(ids[index]));
                                  } catch (const shared::exception::CEmptyResult&) {
                                    return;
                                  }
                                  entry.set("state", manager->getInstanceFullState(ids[index]));
                                  text += entry.serialize();
                                });
}

Answer CPlugin::getInstancesHandlingManuallyDeviceCreation() const {
  return generateSuccessJson("plugin", m_pluginManager->getInstancesHandlingManuallyDeviceCreationAsJson());
}

Answer CPlugin::getOnePluginInstance(const Words& words) const {
  return generateSuccess(m_pluginManager->getInstance(toId(words[1])));
}

Answer CPlugin::getPluginInstanceState(const Words& words) const {
  return generateSuccess(m_pluginManager->getInstanceFullState(toExistingInstanceId(words[1])));
}

Answer CPlugin::getPluginInstanceDevices(const Words& words) const {
  return generateSuccessJson(
      "devices", m_dataProvider->getDeviceRequester()->getDevicesAsJson(toId(words[1]), /*blacklistedIncluded*/ true));
}

Answer CPlugin::getPluginInstanceLog(const Words& words) const {
  return generateSuccess("log", m_pluginManager->getInstanceLog(toId(words[1])));
}

Answer CPlugin::getPluginInstanceRunning(const Words& words) const {
  return generateSuccess("isRunning", m_pluginManager->isInstanceRunning(toId(words[1])));
}

Answer CPlugin::createPluginInstance(const Words&, const std::string& body) const {
  const auto instanceId = m_pluginManager->createInstance(parseBody<database::entities::CPlugin>(body));
  return generateSuccess(m_pluginManager->getInstance(instanceId));
}

// The id in the body counts, not the one in the URL.
Answer CPlugin::updatePluginInstance(const Words&, const std::string& body) const {
  const auto changes = parseBody<database::entities::CPlugin>(body);
  m_pluginManager->updateInstance(changes);
  return generateSuccess(m_pluginManager->getInstance(changes.id()));
}

Answer CPlugin::startPluginInstance(const Words& words) const {
  const auto instanceId = toExistingInstanceId(words[1]);
  m_pluginManager->startInstance(instanceId);
  if (!m_pluginManager->isInstanceRunning(instanceId))
    return generateError("Fail to start the plugin instance");
  return generateSuccess();
}

Answer CPlugin::stopPluginInstance(const Words& words) const {
  m_pluginManager->stopInstance(toExistingInstanceId(words[1]));
  return generateSuccess();
}

Answer CPlugin::deletePluginInstance(const Words& words) const {
  m_pluginManager->deleteInstance(toId(words[1]));
  return generateSuccess();
}

Answer CPlugin::deleteAllPluginsInstance() const {
  for (const auto& instance : m_pluginManager->getInstances())
    m_pluginManager->deleteInstance(instance->id());
  return generateSuccess();
}

Answer CPlugin::getPluginBinding(const Words& words) const {
  const auto instanceId = toId(words[1]);
  return generateSuccess(awaitPluginAnswer<CDataContainer>(m_answerTimeout, [&](const auto& callback) {
    m_messageSender.sendBindingQueryRequest(instanceId, pluginSystem::CBindingQueryData(words[3]), callback);
  }));
}

Answer CPlugin::createDeviceManually(const Words& words, const std::string& body) const {
  const auto instanceId = toId(words[1]);
  if (body.empty())
    return generateError("invalid request content. Must not be empty");
  const CDataContainer request(body);
  if (!request.exists("name") || !request.exists("type") || !request.exists("configuration"))
    return generateError("invalid request content. There must be a name, a type and a configuration field");
  VIRELO_LOG(information) << "Manually device creation request received";

  // The plugin adds the keywords from its own thread, so the row must be committed first.
  const auto device = addManualDevice(instanceId, request);
  try {
    const pluginSystem::CManuallyDeviceCreationData data(device->name(), device->type(), device->configuration());
    awaitPluginAnswer<std::string>(m_answerTimeout, [&](const auto& callback) {
      m_messageSender.sendManuallyDeviceCreationRequest(instanceId, data, callback);
    });
    return generateSuccess(
        m_deviceManager->getDeviceInPlugin(instanceId, device->name(), /*blacklistedIncluded*/ false));
  } catch (...) {
    discardManualDevice(device->id());
    throw;
  }
}

Answer CPlugin::sendExtraQuery(const Words& words, const std::string& body) const {
  return startExtraQuery(toId(words[1]), words[3], body, /*device*/ {});
}

Answer CPlugin::sendDeviceExtraQuery(const Words& words, const std::string& body) const {
  const auto instanceId = toId(words[1]);
  return startExtraQuery(instanceId, words[4], body, m_deviceManager->getDevice(toId(words[3]))->name());
}

int CPlugin::toExistingInstanceId(const std::string& word) const {
  return m_pluginManager->getInstance(toId(word))->id();
}

Answer CPlugin::startExtraQuery(int instanceId, const std::string& query, const std::string& body,
                                const std::string& device) const {
  auto parameters = body.empty() ? CDataContainer() : CDataContainer(body);
  const auto taskId = m_messageSender.sendExtraQueryAsync(
      instanceId, boost::make_shared<pluginSystem::CExtraQueryData>(query, std::move(parameters), device));
  if (taskId.empty())
    return generateError("Fail to get extra query task");
  return generateSuccess("taskId", taskId);
}

// A number past what 64 bits hold is a name like any other; past the highest number the first one not in use follows.
std::string CPlugin::generateUniqueDeviceName(int instanceId) const {
  constexpr std::string_view kPrefix = "manuallyCreatedDevice_";

  const auto names = m_dataProvider->getDeviceRequester()->getDevicesNames(instanceId, /*blacklistedIncluded*/ true);
  std::uint64_t highest = 0;
  for (const auto& name : names) {
    if (!shared::startsWith(name, kPrefix) || name.size() == kPrefix.size() ||
        name.find_first_not_of("0123456789", kPrefix.size()) != std::string::npos)
      continue;
    std::uint64_t number = 0;
    if (const auto [end, error] = std::from_chars(name.data() + kPrefix.size(), name.data() + name.size(), number);
        error == std::errc())
      highest = std::max(highest, number);
  }
  const std::set<std::string> taken(names.begin(), names.end());
  for (auto number = highest + 1;; ++number) {
    auto name = shared::concat(kPrefix, number);
    if (number != 0 && taken.count(name) == 0)
      return name;
  }
}

boost::shared_ptr<database::entities::CDevice> CPlugin::addManualDevice(int instanceId,
                                                                        const CDataContainer& request) const {
  const std::lock_guard lock(m_namingMutex);
  database::CTransaction transaction(*m_dataProvider);
  const auto deviceId =
      m_deviceManager
          ->createDevice(instanceId, generateUniqueDeviceName(instanceId), request.get<std::string>("name"),
                         request.get<std::string>("type"), request.getWithDefault("model", std::string()), {})
          ->id();
  m_dataProvider->getDeviceRequester()->updateDeviceConfiguration(deviceId,
                                                                  request.get<CDataContainer>("configuration"));
  auto device = m_deviceManager->getDevice(deviceId);
  transaction.commit();
  return device;
}

// By now the plugin may have stored values for the device, or have removed it.
void CPlugin::discardManualDevice(int deviceId) const {
  database::CTransaction transaction(*m_dataProvider);
  if (!m_deviceManager->deviceExists(deviceId))
    return;
  m_deviceManager->removeDevice(deviceId);  // with its keywords' history, and announced, as its creation was
  transaction.commit();
}

}  // namespace web::rest::service
