#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "plugin_IPC/pluginToVirelo.pb.h"
#include "plugin_IPC/vireloToPlugin.pb.h"
#include "server/dataAccessLayer/Ingest.h"
#include "server/pluginSystem/IIpcAdapter.h"
#include "server/pluginSystem/PendingExtraQueries.h"
#include "server/pluginSystem/Settings.h"
#include "shared/communication/Channel.h"
#include "shared/plugin/vPluginApi/IVPluginApi.h"

namespace pluginSystem {

/// Speaks the plugin protocol: turns requests into messages, and serves the plugin's messages with its API.
class CIpcAdapter final : public IIpcAdapter {
public:
  /// Creates the queues and starts to read. The values of the plugin's messages are stored in `database`.
  CIpcAdapter(int instanceId, boost::shared_ptr<vApi::IVPluginApi> pluginApi,
              boost::shared_ptr<database::IDataProvider> database, Settings settings);
  ~CIpcAdapter() override;

  const std::string& id() const override { return m_channel.id(); }
  void postInit(const shared::plugin::information::IInformation& information, const std::string& dataPath,
                const std::string& logFile, const startupOptions::IStartupOptions& options) override;
  void postStopRequest() override;
  void postUpdateConfiguration(const shared::CDataContainer& configuration) override;
  void onProcessEnded() override;

  void postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) override;
  void postSetDeviceConfiguration(const boost::shared_ptr<const vApi::ISetDeviceConfiguration>& command) override;
  void postDeviceRemoved(const boost::shared_ptr<const vApi::IDeviceRemoved>& notice) override;
  void postBindingQueryRequest(const boost::shared_ptr<vApi::IBindingQueryRequest>& request) override;
  void postDeviceConfigurationSchemaRequest(
      const boost::shared_ptr<vApi::IDeviceConfigurationSchemaRequest>& request) override;
  void postManuallyDeviceCreationRequest(
      const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) override;
  void postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string& taskId) override;

private:
  using ToPlugin = plugin_IPC::toPlugin::msg;
  using FromPlugin = plugin_IPC::toVirelo::msg;

  class CWaitingPlace;
  class CMessage;

  void send(const ToPlugin& message);
  /// Like send, but refused at once while a few callers wait for the plugin already.
  void sendUnlessBusy(const ToPlugin& message);
  FromPlugin sendAndWaitAnswer(const ToPlugin& request, FromPlugin::OneOfCase expected);
  void processMessage(const FromPlugin& message);
  /// The drain's deadline is the first one set.
  void setDrainDeadline();
  /// Whether the plugin has ended, and the time to store what it sent before is over.
  bool isDrainOver() const;

  const int m_instanceId;
  const boost::shared_ptr<vApi::IVPluginApi> m_pluginApi;
  const Settings m_settings;
  std::atomic<bool> m_hasEnded = false;
  std::atomic<std::chrono::steady_clock::time_point> m_drainDeadline{std::chrono::steady_clock::time_point::max()};
  // What the plugin sent that waited past the drain's deadline: for the receive thread, then for onProcessEnded once
  // the channel is closed.
  std::size_t m_messagesPastDrain = 0;
  std::uint64_t m_valuesPastDrain = 0;
  std::atomic<std::size_t> m_waitingCallers = 0;
  CPendingExtraQueries m_pendingExtraQueries;
  dataAccessLayer::CIngest m_ingest;  // stores the values of the plugin's messages
  shared::communication::CChannel<ToPlugin, FromPlugin> m_channel;
};

}  // namespace pluginSystem
