#include "server/pluginSystem/Factory.h"

#include <future>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "server/database/IPluginRequester.h"
#include "server/logging/VireloSubModuleProcessLogger.h"
#include "server/pluginSystem/Information.h"
#include "server/pluginSystem/Instance.h"
#include "server/pluginSystem/InstanceStateHandler.h"
#include "server/pluginSystem/IpcAdapter.h"
#include "server/pluginSystem/PluginException.h"
#include "server/pluginSystem/VPluginApiImplementation.h"
#include "server/pluginSystem/internalPlugin/Information.h"
#include "server/pluginSystem/internalPlugin/Instance.h"
#include "server/startupOptions/IStartupOptions.h"
#include "shared/Executable.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/process/NativeExecutableCommandLine.h"
#include "shared/process/Process.h"

namespace pluginSystem {

namespace fs = boost::filesystem;
using database::entities::CPlugin;

namespace {

/// Whether it holds a file named like itself. What can't be read holds nothing.
bool isValidPluginDirectory(const fs::path& folder) {
  boost::system::error_code ignored;
  const auto executable = shared::CExecutable::ToFileName(folder.filename().string());
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (shared::equalsIgnoringCase(entry.path().filename().string(), executable) &&
        fs::is_regular_file(entry.path(), ignored))
      return true;
  return false;
}

/// Puts the state handler's records in order with the plugin's messages: the start comes before the first, the end
/// after the last.
class CProcessObserver final : public shared::process::IProcessObserver {
public:
  CProcessObserver(boost::shared_ptr<CInstanceStateHandler> stateHandler, boost::shared_ptr<IIpcAdapter> ipcAdapter)
      : m_stateHandler(std::move(stateHandler)), m_ipcAdapter(std::move(ipcAdapter)) {}

  void onStart() override {
    m_stateHandler->onStart();
    m_started.set_value();
  }

  void onFinish(int returnCode, const std::string& error) override {
    m_ipcAdapter->onProcessEnded();
    m_stateHandler->onFinish(returnCode, error);
  }

  void waitUntilStarted() const { m_startRecorded.wait(); }

private:
  const boost::shared_ptr<CInstanceStateHandler> m_stateHandler;
  const boost::shared_ptr<IIpcAdapter> m_ipcAdapter;
  std::promise<void> m_started;
  const std::future<void> m_startRecorded = m_started.get_future();
};

/// Returns once the state Running is stored.
boost::shared_ptr<shared::process::IProcess> createInstanceProcess(
    int instanceId, const fs::path& executable, const boost::shared_ptr<CInstanceStateHandler>& stateHandler,
    const boost::shared_ptr<IIpcAdapter>& ipcAdapter) {
  const auto commandLine = boost::make_shared<shared::process::CNativeExecutableCommandLine>(
      executable.string(), ".", std::vector{ipcAdapter->id()});
  const auto logger =
      boost::make_shared<logging::CVireloSubModuleProcessLogger>("Plugin." + std::to_string(instanceId));
  const auto observer = boost::make_shared<CProcessObserver>(stateHandler, ipcAdapter);
  try {
    auto process = boost::make_shared<shared::process::CProcess>(commandLine, observer, logger);
    observer->waitUntilStarted();
    return process;
  } catch (const std::runtime_error& error) {
    VIRELO_LOG(error) << "Error starting plugin " << executable << " : " << error.what();
    stateHandler->signalStartError(error.what());
    throw;
  }
}

}  // namespace

CFactory::CFactory(boost::shared_ptr<const IPathProvider> pathProvider,
                   boost::shared_ptr<database::IDataProvider> dataProvider,
                   boost::shared_ptr<dataAccessLayer::IDataAccessLayer> dataAccessLayer,
                   boost::shared_ptr<shared::ILocation> location, boost::shared_ptr<IQualifier> qualifier,
                   Settings settings)
    : m_pathProvider(std::move(pathProvider)),
      m_dataProvider(std::move(dataProvider)),
      m_dataAccessLayer(std::move(dataAccessLayer)),
      m_location(std::move(location)),
      m_qualifier(std::move(qualifier)),
      m_settings(std::move(settings)) {}

IFactory::PluginList CFactory::findPlugins() const {
  PluginList plugins;
  if (fs::is_directory(m_pathProvider->pluginsPath()))
    for (const auto& entry : fs::directory_iterator(m_pathProvider->pluginsPath()))
      if (isValidPluginDirectory(entry.path()))
        addPlugin(entry.path().filename().string(), plugins);
  return plugins;
}

void CFactory::addPlugin(const std::string& type, PluginList& plugins) const {
  try {
    auto information = createInformation(type);
    if (information->isSupportedOnThisPlatform()) {
      plugins[type] = std::move(information);
      VIRELO_LOG(information) << "Plugin " << type << " found";
    } else {
      VIRELO_LOG(warning) << "Plugin " << type << " found but unsupported on this platform";
    }
  } catch (const CInvalidPluginException& error) {
    VIRELO_LOG(warning) << error.what() << ", found in plugin path but is not a valid plugin";
  } catch (const shared::exception::CInvalidParameter& error) {
    VIRELO_LOG(warning) << "Invalid plugin parameter : " << error.what();
  }
}

CFactory::InformationPointer CFactory::createInformation(const std::string& type) const {
  if (!shared::isPlainName(type))
    throw CInvalidPluginException(type, "the type is not the name of a folder");
  return boost::make_shared<CInformation>(m_pathProvider->pluginsPath() / type);
}

boost::shared_ptr<IInstance> CFactory::createInstance(const boost::shared_ptr<const CPlugin>& instanceData,
                                                      std::function<void()> onEnded) const {
  const bool isSystem = instanceData->id() == m_dataProvider->getPluginRequester()->getSystemInstance()->id();
  const InformationPointer information =
      isSystem ? boost::make_shared<internalPlugin::CInformation>() : createInformation(instanceData->type());

  const auto stateHandler = boost::make_shared<CInstanceStateHandler>(*instanceData, information, m_qualifier,
                                                                      m_dataProvider->getPluginEventLoggerRequester(),
                                                                      *m_dataAccessLayer, std::move(onEnded));
  const auto dataPath = pluginDataPath(instanceData->id());
  fs::create_directories(dataPath);
  const auto api = boost::make_shared<CVPluginApiImplementation>(information, instanceData, dataPath, stateHandler,
                                                                 m_dataProvider->getRecipientRequester(),
                                                                 *m_dataAccessLayer, m_location);

  if (isSystem)
    return boost::make_shared<internalPlugin::CInstance>(instanceData, api, stateHandler, m_settings.runCommand);
  return createProcessInstance(instanceData, api, stateHandler);
}

boost::shared_ptr<IInstance> CFactory::createProcessInstance(
    const boost::shared_ptr<const CPlugin>& instanceData, const boost::shared_ptr<CVPluginApiImplementation>& api,
    const boost::shared_ptr<CInstanceStateHandler>& stateHandler) const {
  const auto options = shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>();
  const auto information = api->getInformation();
  const auto id = instanceData->id();

  const auto ipcAdapter = boost::make_shared<CIpcAdapter>(id, api, m_dataProvider, m_settings);
  fs::create_directories(pluginLogFile(id).parent_path());  // the plugin only opens its log
  const auto process = createInstanceProcess(
      id, information->getPath() / shared::CExecutable::ToFileName(information->getType()), stateHandler, ipcAdapter);
  ipcAdapter->postInit(*information, api->getDataPath().string(), pluginLogFile(id).string(), *options);
  return boost::make_shared<CInstance>(instanceData, information, ipcAdapter, process, stateHandler);
}

fs::path CFactory::pluginLogFile(int instanceId) const {
  return m_pathProvider->pluginsLogPath() / std::to_string(instanceId) / "plugin.log";
}

fs::path CFactory::pluginDataPath(int instanceId) const {
  return m_pathProvider->pluginsDataPath() / std::to_string(instanceId);
}

}  // namespace pluginSystem
