#include "server/pluginSystem/Manager.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/filesystem/operations.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IPluginRequester.h"
#include "server/database/Transaction.h"
#include "server/pluginSystem/ExtraQueryTask.h"
#include "server/pluginSystem/Factory.h"
#include "server/pluginSystem/InstanceStateHandler.h"
#include "server/pluginSystem/Qualifiers.h"
#include "server/pluginSystem/Requests.h"
#include "server/pluginSystem/RunningInstances.h"
#include "server/task/Scheduler.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace pluginSystem {

using database::entities::CPlugin;
using database::entities::EPluginCategory;
using shared::CDataContainer;
using shared::concat;
using shared::exception::CException;
using shared::exception::CInvalidParameter;
using vApi::historization::EPluginState;

namespace {

std::chrono::steady_clock::duration toChrono(const boost::posix_time::time_duration& duration) {
  return std::chrono::milliseconds(duration.total_milliseconds());
}

std::string displayNameOf(const IInstance& instance) {
  return instance.aboutPlugin()->displayName();
}

/// Words the exception in flight.
std::string describeStartFailure(int id) {
  try {
    throw;
  } catch (const shared::exception::CEmptyResult& error) {
    return concat("Invalid plugin instance ", id, ", element not found in database : ", error.what());
  } catch (const CInvalidPluginException& error) {
    return concat("Invalid plugin instance ", id, ", because of an invalid plugin : ", error.what());
  } catch (const shared::exception::COutOfRange& error) {
    return concat("Invalid plugin instance ", id, ", configuration is out of range : ", error.what());
  } catch (const std::exception& error) {
    return concat("Unable to start instance ", id, " : ", shared::exception::describe(error));
  }
}

void removeFolder(const boost::filesystem::path& folder, const char* subject) {
  boost::system::error_code error;
  boost::filesystem::remove_all(folder, error);
  if (error)
    VIRELO_LOG(warning) << "Unable to remove " << subject << " " << folder << " : " << error.message();
}

}  // namespace

CManager::CManager(boost::shared_ptr<const IPathProvider> pathProvider,
                   boost::shared_ptr<database::IDataProvider> dataProvider,
                   boost::shared_ptr<dataAccessLayer::IDataAccessLayer> dataAccessLayer,
                   boost::shared_ptr<shared::ILocation> location, boost::shared_ptr<task::CScheduler> taskScheduler,
                   Settings settings)
    : m_settings(std::move(settings)),
      m_dataProvider(std::move(dataProvider)),
      m_pluginRequester(m_dataProvider->getPluginRequester()),
      m_dataAccessLayer(std::move(dataAccessLayer)),
      m_qualifier(boost::make_shared<CIndicatorQualifier>(m_dataProvider->getPluginEventLoggerRequester(),
                                                          m_dataAccessLayer->getEventLogger())),
      m_factory(std::make_unique<CFactory>(std::move(pathProvider), m_dataProvider, m_dataAccessLayer,
                                           std::move(location), m_qualifier, m_settings)),
      m_taskScheduler(std::move(taskScheduler)),
      m_runningInstances(std::make_unique<CRunningInstances>()) {}

CManager::~CManager() {
  if (!m_runningInstances->all().empty())
    stop();
}

void CManager::start(const boost::posix_time::time_duration& timeout, const std::function<bool()>& isStopAsked) {
  VIRELO_LOG(information) << "Start all plugin instances...";
  updatePluginList();
  auto started = startAllInstances();
  VIRELO_LOG(debug) << "All plugin instances are started, wait for running...";
  waitUntilRunning(std::move(started), timeout, isStopAsked);
}

std::set<int> CManager::startAllInstances() {
  // The web server is up by now, so a user may have started an instance: only the System one tells of an earlier start.
  const auto systemId = m_pluginRequester->getSystemInstance()->id();
  if (isInstanceRunning(systemId))
    throw CException("Some plugins are already started, are you sure that manager was successfuly stopped ?");

  std::set<int> started;
  bool allStarted = true;
  for (const auto& instance : m_pluginRequester->getInstances()) {
    if (instance->category() == EPluginCategory::kSystem || !instance->autoStart())
      continue;
    try {
      VIRELO_LOG(debug) << "Start plugin instance " << instance->id() << "...";
      startInstance(instance->id());
      started.insert(instance->id());
    } catch (const CPluginException& error) {
      VIRELO_LOG(error) << "Unable to start plugin " << shared::excerpt(instance->displayName()) << "("
                        << shared::excerpt(error.what()) << "), skipped";
      allStarted = false;
    }
  }
  if (!allStarted)
    VIRELO_LOG(error) << "One or more plugins failed to start, check plugins page for details";

  startInstance(systemId);
  return started;
}

void CManager::waitUntilRunning(std::set<int> ids, const boost::posix_time::time_duration& timeout,
                                const std::function<bool()>& isStopAsked) const {
  const auto deadline = std::chrono::steady_clock::now() + toChrono(timeout);
  while (!ids.empty()) {
    const auto timeLeft = deadline - std::chrono::steady_clock::now();
    if (timeLeft.count() <= 0) {
      VIRELO_LOG(warning) << "Timeout starting plugin instances : some instance(s) are not running";
      return;
    }
    if (isStopAsked && isStopAsked()) {
      VIRELO_LOG(information) << "The wait for the plugin instances to run ends : the server stops";
      return;
    }

    // Every instance begins in the state Running: the pause lets a plugin say that it is not ready yet.
    m_runningInstances->waitUntilGone(
        ids, std::min<std::chrono::steady_clock::duration>(timeLeft, m_settings.startCheckPeriod));
    for (const auto id : std::set(ids)) {
      if (const auto instance = m_runningInstances->find(id))
        instance->recordStateAgain();
      const bool isRunning = getInstanceState(id) == EPluginState::kRunning;
      if (isRunning)
        VIRELO_LOG(debug) << "Plugin instance " << id << " is running";
      if (isRunning || !isInstanceRunning(id))
        ids.erase(id);
    }
  }
  VIRELO_LOG(information) << "All started instances are now running";
}

void CManager::stop() {
  VIRELO_LOG(information) << "pluginSystem::CManager stop plugins...";
  const auto ids = requestStopOf([](const IInstance&) { return true; });
  if (!m_runningInstances->waitUntilGone(ids, m_settings.stopAllTimeout))
    killAndWait(ids);
  VIRELO_LOG(information) << "pluginSystem::CManager all plugins are stopped";
}

void CManager::updatePluginList() {
  const std::lock_guard lock(m_mutex);
  m_availablePlugins = m_factory->findPlugins();
}

CManager::PluginList CManager::getPluginList() const {
  const std::lock_guard lock(m_mutex);
  return m_availablePlugins;
}

int CManager::getPluginQualityIndicator(const std::string& type) const {
  const auto plugins = getPluginList();
  const auto plugin = plugins.find(type);
  if (plugin == plugins.end())
    throw CInvalidPluginException(type);
  return m_qualifier->getQualityIndicator(*plugin->second);
}

std::vector<boost::shared_ptr<CPlugin>> CManager::getInstances() const {
  return m_pluginRequester->getInstances();
}

database::JsonPages CManager::getInstancesAsJson() const {
  return m_pluginRequester->getInstancesAsJson();
}

database::JsonPages CManager::getInstancesHandlingManuallyDeviceCreationAsJson() const {
  std::vector<std::string> types;
  for (const auto& [type, information] : getPluginList())
    if (information->getSupportManuallyDeviceCreation())
      types.push_back(type);
  std::vector<int> running;
  for (const auto& [id, instance] : m_runningInstances->all())
    running.push_back(id);
  return m_pluginRequester->getInstancesAsJson(types, running);
}

boost::shared_ptr<CPlugin> CManager::getInstance(int id) const {
  return m_pluginRequester->getInstance(id);
}

int CManager::createInstance(const CPlugin& data) {
  const auto id = m_pluginRequester->addInstance(data);
  try {
    startInstance(id);
  } catch (const CPluginException&) {
    removeInstance(id);
    throw;
  }
  return id;
}

void CManager::updateInstance(const CPlugin& newData) {
  if (!newData.id.isDefined())
    throw CException("Update instance : instance ID was not provided");

  const std::lock_guard turn(updateMutexOf(newData.id()));
  const auto previous = m_pluginRequester->getInstance(newData.id());
  m_pluginRequester->updateInstance(newData);
  if (!newData.configuration.isDefined() ||
      newData.configuration().serialize() == previous->configuration().serialize())
    return;

  try {
    if (const auto instance = m_runningInstances->find(newData.id()))
      instance->updateConfiguration(newData.configuration());
  } catch (const CPluginException&) {
    m_pluginRequester->updateInstance(*previous);
    throw;
  }
}

std::mutex& CManager::updateMutexOf(int id) {
  const std::lock_guard lock(m_mutex);
  return m_updateMutexes[id];
}

void CManager::deleteInstance(int id) {
  try {
    if (m_pluginRequester->getInstance(id)->category() != EPluginCategory::kSystem)
      removeInstance(id);
  } catch (const CException& error) {
    VIRELO_LOG(error) << "Unable to delete plugin (" << id << ") : " << error.what();
    throw CInvalidParameter(std::to_string(id));
  }
}

void CManager::removeInstance(int id) {
  const auto removeData = [&] {
    database::CTransaction transaction(*m_dataProvider);
    m_dataAccessLayer->getDeviceManager()->removeAllDeviceForPlugin(id);
    m_pluginRequester->removeInstance(id);
    transaction.commit();
    m_dataProvider->getAcquisitionRequester()->removeForgottenValues();  // the history of its devices, in steps

    removeFolder(m_factory->pluginLogFile(id).parent_path(), "plugin log file");
    removeFolder(m_factory->pluginDataPath(id), "plugin instance data path");
  };
  while (!m_runningInstances->whileStopped(id, removeData))
    stopInstance(id);
}

void CManager::startInstance(int id) {
  try {
    m_runningInstances->start(id, [&](std::function<void()> onEnded) {
      // Read only now, so that an update either shows in the row or finds the instance running.
      const auto instanceData = m_pluginRequester->getInstance(id);
      VIRELO_LOG(information) << "Start plugin instance " << shared::excerpt(instanceData->displayName());
      return m_factory->createInstance(instanceData, std::move(onEnded));
    });
  } catch (const std::exception&) {
    const auto text = describeStartFailure(id);
    VIRELO_LOG(error) << shared::excerpt(text);
    throw CPluginException(text);
  }
}

void CManager::stopInstance(int id) {
  requestStopInstance(id);
  if (m_runningInstances->waitUntilGone({id}, m_settings.stopTimeout))
    return;
  VIRELO_LOG(warning) << "pluginSystem::CManager, instance #" << id << " didn't stop when requested. Will be killed.";
  if (!killAndWait({id}))
    throw CPluginException(concat("pluginSystem::CManager, unable to stop instance #", id));
}

void CManager::requestStopInstance(int id) {
  const auto instance = m_runningInstances->find(id);
  if (!instance)
    return;
  try {
    instance->requestStop();
  } catch (const CPluginException& error) {
    VIRELO_LOG(warning) << error.what() << ". Will be killed.";
    instance->kill();
  }
}

void CManager::killInstance(int id) {
  if (const auto instance = m_runningInstances->find(id))
    instance->kill();
}

std::set<int> CManager::requestStopOf(const std::function<bool(const IInstance&)>& isMeant) {
  std::set<int> ids;
  for (const auto& [id, instance] : m_runningInstances->all())
    if (isMeant(*instance))
      ids.insert(id);
  for (const auto id : ids)
    requestStopInstance(id);
  return ids;
}

bool CManager::killAndWait(const std::set<int>& ids) {
  for (const auto id : ids)
    killInstance(id);
  return m_runningInstances->waitUntilGone(ids, m_settings.killTimeout);
}

void CManager::startAllInstancesOfPlugin(const std::string& type) {
  for (const auto& instance : getInstances())
    if (instance->autoStart() && shared::equalsIgnoringCase(instance->type(), type))
      startInstance(instance->id());
}

void CManager::stopAllInstancesOfPlugin(const std::string& type, const boost::posix_time::time_duration& timeout) {
  VIRELO_LOG(debug) << "Stop all instances of " << type << "...";
  const auto ids = requestStopOf(
      [&](const IInstance& instance) { return shared::equalsIgnoringCase(instance.about()->getType(), type); });
  if (!m_runningInstances->waitUntilGone(ids, toChrono(timeout))) {
    VIRELO_LOG(error) << "Unable to stop all instances of plugin " << type << ", try to kill...";
    if (!killAndWait(ids))
      throw std::runtime_error("Unable to stop all instances of plugin " + type);
  }
  VIRELO_LOG(debug) << "All instances of " << type << " are stopped";
}

bool CManager::isInstanceRunning(int id) const {
  return m_runningInstances->find(id) != nullptr;
}

boost::shared_ptr<IInstance> CManager::getRunningInstance(int id) const {
  auto instance = m_runningInstances->find(id);
  if (!instance)
    throw CPluginException(concat("Plugin instance #", id, " is not running"));
  return instance;
}

std::string CManager::getInstanceLog(int id) const {
  try {
    const auto path = m_factory->pluginLogFile(m_pluginRequester->getInstance(id)->id());
    std::ifstream file(path.string(), std::ios::binary);
    if (!file)
      throw CInvalidParameter(path.string());
    return {std::istreambuf_iterator<char>(file), {}};
  } catch (const CException& error) {
    VIRELO_LOG(error) << "Unable to get instance log for id=(" << id << ") : " << error.what();
    throw CInvalidParameter(std::to_string(id));
  }
}

CDataContainer CManager::getInstanceFullState(int id) const {
  return readFullState(*m_dataAccessLayer, id, isInstanceRunning(id));
}

EPluginState CManager::getInstanceState(int id) const {
  return getInstanceFullState(id).get<EPluginState>("state");
}

void CManager::postCommand(int id, const boost::shared_ptr<const vApi::IDeviceCommand>& command) const {
  const auto instance = getRunningInstance(id);
  VIRELO_LOG(debug) << "Send command " << command->getDevice() << "." << command->getKeyword() << "="
                    << shared::excerpt(command->getBody()) << " to plugin " << displayNameOf(*instance);
  instance->postDeviceCommand(command);
}

void CManager::postSetDeviceConfiguration(int deviceId, const CDataContainer& configuration) const {
  const auto device = m_dataAccessLayer->getDeviceManager()->getDevice(deviceId);
  const auto instance = getRunningInstance(device->pluginId());
  VIRELO_LOG(debug) << "Set configuration to device \"" << device->name() << "\" to plugin "
                    << displayNameOf(*instance);
  instance->postSetDeviceConfiguration(boost::make_shared<CSetDeviceConfiguration>(device->name(), configuration));
}

std::string CManager::postExtraQuery(int id, const boost::shared_ptr<CExtraQuery>& query) const {
  const auto instance = getRunningInstance(id);
  const auto subject =
      concat("extra query ", shared::excerpt(query->getData()->getQuery()), " to plugin ", displayNameOf(*instance));
  VIRELO_LOG(debug) << "Send " << subject;

  std::string taskId;
  if (m_taskScheduler->runTask(boost::make_shared<task::plugins::CExtraQuery>(instance, query), taskId))
    return taskId;
  VIRELO_LOG(error) << "Fail to send " << subject;
  return {};
}

void CManager::postManuallyDeviceCreationRequest(
    int id, const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) const {
  try {
    const auto instance = getRunningInstance(id);
    VIRELO_LOG(debug) << "Send manually device (" << shared::excerpt(request->getData().getDeviceName())
                      << ") creation request  to plugin " << displayNameOf(*instance);
    instance->postManuallyDeviceCreationRequest(request);
  } catch (const CPluginException& error) {
    request->sendError(concat("Error when requesting manually device creation : ", error.what()));
  }
}

void CManager::postBindingQueryRequest(int id, const boost::shared_ptr<vApi::IBindingQueryRequest>& request) const {
  try {
    const auto instance = getRunningInstance(id);
    VIRELO_LOG(debug) << "Send binding query " << shared::excerpt(request->getData().getQuery()) << " to plugin "
                      << displayNameOf(*instance);
    instance->postBindingQueryRequest(request);
  } catch (const CPluginException& error) {
    request->sendError(concat("Error when requesting binding query ", error.what()));
  }
}

void CManager::postDeviceConfigurationSchemaRequest(int deviceId, Callback<CDataContainer> callback) const {
  const auto device = m_dataAccessLayer->getDeviceManager()->getDevice(deviceId);
  const auto request = boost::make_shared<CDeviceConfigurationSchemaRequest>(device->name(), std::move(callback));
  try {
    const auto instance = getRunningInstance(device->pluginId());
    VIRELO_LOG(debug) << "Send DeviceConfigurationSchema request on device \"" << device->name() << "\" to plugin "
                      << displayNameOf(*instance);
    instance->postDeviceConfigurationSchemaRequest(request);
  } catch (const CPluginException& error) {
    request->sendError(
        concat("Error when requesting DeviceConfigurationSchema on device ", device->name(), " : ", error.what()));
  }
}

void CManager::postDeviceRemoved(int deviceId) const {
  const auto devices = m_dataProvider->getDeviceRequester();
  if (!devices->deviceExists(deviceId) || devices->isDeviceBlacklisted(deviceId))
    return;
  const auto device = devices->getDevice(deviceId, false);
  const auto instance = m_runningInstances->find(device->pluginId());
  if (!instance)
    return;

  VIRELO_LOG(debug) << "Send removed device notification on device " << device->name() << " to plugin "
                    << displayNameOf(*instance);
  try {
    if (instance->about()->getSupportDeviceRemovedNotification())
      instance->postDeviceRemoved(boost::make_shared<CDeviceRemoved>(device->name(), device->details()));
  } catch (const CPluginException& error) {
    VIRELO_LOG(warning) << error.what();
  }
}

}  // namespace pluginSystem
