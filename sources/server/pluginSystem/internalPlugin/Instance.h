#pragma once

#include <mutex>
#include <optional>

#include "server/pluginSystem/IInstance.h"
#include "server/tools/OperatingSystem.h"
#include "shared/NamedThread.h"
#include "shared/event/EventHandler.h"
#include "shared/plugin/vPluginApi/IVPluginApi.h"
#include "shared/process/IProcessObserver.h"

namespace pluginSystem::internalPlugin {

/// The System plugin, a thread of the server: it powers the machine off or reboots it, and keeps the virtual devices.
class CInstance final : public IInstance {
public:
  /// The observer hears of the thread's start and end as it would of a process's.
  CInstance(boost::shared_ptr<const database::entities::CPlugin> instanceData, boost::shared_ptr<vApi::IVPluginApi> api,
            boost::shared_ptr<shared::process::IProcessObserver> observer,
            tools::COperatingSystem::CommandRunner runCommand);
  ~CInstance() override;

  void requestStop() override;
  void kill() override;

  boost::shared_ptr<const database::entities::CPlugin> aboutPlugin() const override { return m_instanceData; }
  boost::shared_ptr<const shared::plugin::information::IInformation> about() const override;

  void postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) override;
  void postManuallyDeviceCreationRequest(
      const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) override;
  void postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string& taskId) override;

  // It has no use for these. A request that is dropped answers with an error by itself.
  void updateConfiguration(const shared::CDataContainer&) override {}
  void recordStateAgain() override {}  // no start waits for it
  void postSetDeviceConfiguration(const boost::shared_ptr<const vApi::ISetDeviceConfiguration>&) override {}
  void postDeviceRemoved(const boost::shared_ptr<const vApi::IDeviceRemoved>&) override {}
  void postBindingQueryRequest(const boost::shared_ptr<vApi::IBindingQueryRequest>&) override {}
  void postDeviceConfigurationSchemaRequest(
      const boost::shared_ptr<vApi::IDeviceConfigurationSchemaRequest>&) override {}

private:
  void run();
  void declareSystemDevice();
  void handleEvents();
  void onCommand(const vApi::IDeviceCommand& command) const;
  void onCreationRequest(vApi::IManuallyDeviceCreationRequest& request);

  const boost::shared_ptr<const database::entities::CPlugin> m_instanceData;
  const boost::shared_ptr<vApi::IVPluginApi> m_api;
  const boost::shared_ptr<shared::process::IProcessObserver> m_observer;
  const tools::COperatingSystem::CommandRunner m_runCommand;
  shared::event::CEventHandler m_events;

  std::mutex m_joinMutex;                        // guards m_thread
  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace pluginSystem::internalPlugin
