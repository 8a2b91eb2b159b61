#pragma once

#include <utility>

#include "server/pluginSystem/IInstance.h"
#include "server/pluginSystem/IInstanceStateHandler.h"
#include "server/pluginSystem/IIpcAdapter.h"
#include "shared/process/IProcess.h"

namespace pluginSystem {

/// An instance that is a child process. Destroying it kills a child that still runs.
class CInstance final : public IInstance {
public:
  CInstance(boost::shared_ptr<const database::entities::CPlugin> instanceData,
            boost::shared_ptr<const shared::plugin::information::IInformation> information,
            boost::shared_ptr<IIpcAdapter> ipcAdapter, boost::shared_ptr<shared::process::IProcess> process,
            boost::shared_ptr<IInstanceStateHandler> stateHandler)
      : m_instanceData(std::move(instanceData)),
        m_information(std::move(information)),
        m_ipcAdapter(std::move(ipcAdapter)),
        m_process(std::move(process)),
        m_stateHandler(std::move(stateHandler)) {}

  void requestStop() override { m_ipcAdapter->postStopRequest(); }
  void kill() override { m_process->kill(); }
  void updateConfiguration(const shared::CDataContainer& configuration) override {
    m_ipcAdapter->postUpdateConfiguration(configuration);
  }
  void recordStateAgain() override { m_stateHandler->recordAgain(); }

  boost::shared_ptr<const database::entities::CPlugin> aboutPlugin() const override { return m_instanceData; }
  boost::shared_ptr<const shared::plugin::information::IInformation> about() const override { return m_information; }

  void postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) override {
    m_ipcAdapter->postDeviceCommand(command);
  }
  void postSetDeviceConfiguration(const boost::shared_ptr<const vApi::ISetDeviceConfiguration>& command) override {
    m_ipcAdapter->postSetDeviceConfiguration(command);
  }
  void postDeviceRemoved(const boost::shared_ptr<const vApi::IDeviceRemoved>& notice) override {
    m_ipcAdapter->postDeviceRemoved(notice);
  }
  void postBindingQueryRequest(const boost::shared_ptr<vApi::IBindingQueryRequest>& request) override {
    m_ipcAdapter->postBindingQueryRequest(request);
  }
  void postDeviceConfigurationSchemaRequest(
      const boost::shared_ptr<vApi::IDeviceConfigurationSchemaRequest>& request) override {
    m_ipcAdapter->postDeviceConfigurationSchemaRequest(request);
  }
  void postManuallyDeviceCreationRequest(
      const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) override {
    m_ipcAdapter->postManuallyDeviceCreationRequest(request);
  }
  void postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string& taskId) override {
    m_ipcAdapter->postExtraQuery(query, taskId);
  }

private:
  const boost::shared_ptr<const database::entities::CPlugin> m_instanceData;
  const boost::shared_ptr<const shared::plugin::information::IInformation> m_information;
  const boost::shared_ptr<IIpcAdapter> m_ipcAdapter;
  const boost::shared_ptr<shared::process::IProcess> m_process;
  const boost::shared_ptr<IInstanceStateHandler> m_stateHandler;
};

}  // namespace pluginSystem
