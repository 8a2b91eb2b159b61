#include "server/pluginSystem/IpcAdapter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "server/callback/ISynchronousCallback.h"
#include "server/database/IDataProvider.h"
#include "server/logging/LogSizeLimit.h"
#include "server/pluginSystem/MessageDispatch.h"
#include "server/pluginSystem/PluginException.h"
#include "server/startupOptions/IStartupOptions.h"
#include "shared/Text.h"
#include "shared/versioning/Version.h"

namespace pluginSystem {

namespace toPlugin = plugin_IPC::toPlugin;
using shared::CDataContainer;
using shared::concat;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t valuesOf(const plugin_IPC::toVirelo::msg& message) {
  return static_cast<std::uint64_t>(message.historizedata().value_size());
}

void toPb(const shared::plugin::information::IInformation& information, toPlugin::Information& target) {
  target.set_type(information.getType());
  target.set_version(information.getVersion().toString());
  target.set_author(information.getAuthor());
  target.set_url(information.getUrl());
  target.set_identity(information.getIdentity());
  target.set_tostring(information.toString());
  target.set_supportedonthisplatform(information.isSupportedOnThisPlatform());
  target.set_supportmanuallycreateddevice(information.getSupportManuallyDeviceCreation());
  target.set_supportdeviceremovednotification(information.getSupportDeviceRemovedNotification());
  target.set_packagefilecontent(information.getPackage()->serialize());
  target.set_path(information.getPath().string());
}

void toPb(const startupOptions::IStartupOptions& options, toPlugin::ProxySettings& target) {
  target.set_host(options.getProxyHost().value_or(""));
  target.set_port(options.getProxyPort().value_or(0));
  target.set_username(options.getProxyUsername().value_or(""));
  target.set_password(options.getProxyPassword().value_or(""));
  target.set_bypassregex(options.getProxyBypassRegex().value_or(""));
}

/// Runs an exchange that answers the request, or answers with what made the exchange fail. A plugin's silence is told
/// as the REST services tell one that outlasts their own wait.
template <typename Request, typename Exchange>
void answerOrFail(Request& request, const std::string& subject, const Exchange& exchange) {
  try {
    exchange();
  } catch (const shared::communication::CNoAnswer&) {
    request.sendError(callback::kPluginSilence);
  } catch (const std::exception& error) {
    request.sendError("Plugin doesn't answer to " + subject + " : " + error.what());
  }
}

template <typename Answer, typename Request>
void passResult(const Answer& answer, Request& request) {
  if (answer.success())
    request.sendSuccess(CDataContainer(answer.result()));
  else
    request.sendError(answer.result());
}

}  // namespace

/// A message of the plugin for the ingest: its values are stored through the plugin's API, and the adapter carries out
/// any other. It refers to a message that outlives it, or owns one that the channel gave.
class CIpcAdapter::CMessage final : public dataAccessLayer::CIngest::IMessage {
public:
  CMessage(CIpcAdapter& adapter, const FromPlugin& message)
      : m_adapter(adapter), m_message(message), m_bytes(m_message.ByteSizeLong()) {}
  CMessage(CIpcAdapter& adapter, FromPlugin&& message)
      : m_adapter(adapter), m_owned(std::move(message)), m_message(*m_owned), m_bytes(m_message.ByteSizeLong()) {}
  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  bool isOfValues() const override { return m_message.has_historizedata(); }
  std::size_t values() const override { return static_cast<std::size_t>(valuesOf(m_message)); }
  std::size_t bytes() const override { return m_bytes; }
  void carryOut() const override {
    if (isOfValues())
      dispatch(m_message, *m_adapter.m_pluginApi);
    else
      m_adapter.processMessage(m_message);
  }

private:
  CIpcAdapter& m_adapter;
  const std::optional<FromPlugin> m_owned;
  const FromPlugin& m_message;
  const std::size_t m_bytes;
};

/// One of the few places of the callers who may wait for the plugin at once. A plugin that has stopped reading or
/// answering holds up only these, and whoever comes next is told at once that it is busy.
class CIpcAdapter::CWaitingPlace {
public:
  explicit CWaitingPlace(CIpcAdapter& adapter) : m_count(adapter.m_waitingCallers) {
    if (m_count++ < adapter.m_settings.waitingCallers)
      return;
    --m_count;
    throw CPluginException(
        concat("Plugin instance #", adapter.m_instanceId, " is busy : it keeps other requests waiting"));
  }
  ~CWaitingPlace() { --m_count; }
  CWaitingPlace(const CWaitingPlace&) = delete;
  CWaitingPlace& operator=(const CWaitingPlace&) = delete;

private:
  std::atomic<std::size_t>& m_count;
};

CIpcAdapter::CIpcAdapter(int instanceId, boost::shared_ptr<vApi::IVPluginApi> pluginApi,
                         boost::shared_ptr<database::IDataProvider> database, Settings settings)
    : m_instanceId(instanceId),
      m_pluginApi(std::move(pluginApi)),
      m_settings(std::move(settings)),
      m_ingest(std::move(database), "plugin instance #" + std::to_string(instanceId)),
      m_channel(shared::communication::kPluginProtocol, "plugin instance #" + std::to_string(instanceId),
                m_settings.sendTimeout) {
  m_channel.start("plugin.IpcAdapter#" + std::to_string(instanceId),
                  [this, source = "plugin #" + std::to_string(instanceId)](const FromPlugin& message) {
                    const shared::CLogSource from(source);
                    processMessage(message);
                  });
}

CIpcAdapter::~CIpcAdapter() {
  m_ingest.close();
}

void CIpcAdapter::postInit(const shared::plugin::information::IInformation& information, const std::string& dataPath,
                           const std::string& logFile, const startupOptions::IStartupOptions& options) {
  ToPlugin message;
  auto& init = *message.mutable_init();
  toPb(information, *init.mutable_plugininformation());
  init.set_datapath(dataPath);
  init.set_logfile(logFile);
  init.set_logmaxsize(logging::CLogSizeLimit::share());
  init.set_loglevel(options.getLogLevel());
  toPb(options, *init.mutable_proxysettings());
  try {
    send(message);
  } catch (const CPluginException&) {
    if (!m_hasEnded)
      throw;
  }
}

void CIpcAdapter::postStopRequest() {
  setDrainDeadline();
  ToPlugin message;
  message.mutable_system()->set_type(toPlugin::System::kRequestStop);
  send(message);
}

void CIpcAdapter::postUpdateConfiguration(const CDataContainer& configuration) {
  ToPlugin message;
  message.mutable_updateconfiguration()->set_configuration(configuration.serialize());
  send(message);
}

// What the plugin sent before its end is stored while the stop's time allows, so that the stop keeps its bound however
// long the database makes the values wait; the rest is counted.
void CIpcAdapter::onProcessEnded() {
  setDrainDeadline();
  m_hasEnded = true;
  m_ingest.close();
  m_channel.drainAndClose();
  m_ingest.endOutage();
  m_pendingExtraQueries.abandonAll();
  if (m_messagesPastDrain != 0)
    VIRELO_LOG(warning) << "Plugin instance #" << m_instanceId << " has ended, and " << m_valuesPastDrain
                        << " values of its last " << m_messagesPastDrain << " messages were dropped: the database "
                        << "did not take them within "
                        << std::chrono::duration_cast<std::chrono::seconds>(m_settings.drainTimeout).count()
                        << " s of its stop";
}

void CIpcAdapter::setDrainDeadline() {
  auto unset = Clock::time_point::max();
  m_drainDeadline.compare_exchange_strong(unset, Clock::now() + m_settings.drainTimeout);
}

bool CIpcAdapter::isDrainOver() const {
  return m_hasEnded && Clock::now() > m_drainDeadline.load();
}

void CIpcAdapter::postDeviceCommand(const boost::shared_ptr<const vApi::IDeviceCommand>& command) {
  ToPlugin message;
  auto& content = *message.mutable_devicecommand();
  content.set_device(command->getDevice());
  content.set_keyword(command->getKeyword());
  content.set_body(command->getBody());
  sendUnlessBusy(message);
}

void CIpcAdapter::postSetDeviceConfiguration(const boost::shared_ptr<const vApi::ISetDeviceConfiguration>& command) {
  ToPlugin message;
  auto& content = *message.mutable_setdeviceconfiguration();
  content.set_device(command->getDevice());
  content.set_configuration(command->getConfiguration().serialize());
  sendUnlessBusy(message);
}

void CIpcAdapter::postDeviceRemoved(const boost::shared_ptr<const vApi::IDeviceRemoved>& notice) {
  ToPlugin message;
  auto& content = *message.mutable_deviceremoved();
  content.set_device(notice->getDevice());
  content.set_details(notice->getDetails().serialize());
  send(message);
}

void CIpcAdapter::postBindingQueryRequest(const boost::shared_ptr<vApi::IBindingQueryRequest>& request) {
  ToPlugin message;
  message.mutable_bindingquery()->set_query(request->getData().getQuery());
  answerOrFail(*request, "binding query", [&] {
    passResult(sendAndWaitAnswer(message, FromPlugin::kBindingQueryAnswer).bindingqueryanswer(), *request);
  });
}

void CIpcAdapter::postDeviceConfigurationSchemaRequest(
    const boost::shared_ptr<vApi::IDeviceConfigurationSchemaRequest>& request) {
  ToPlugin message;
  message.mutable_deviceconfigurationschemarequest()->set_device(request->getDevice());
  answerOrFail(*request, "device configuration schema request", [&] {
    const auto answer = sendAndWaitAnswer(message, FromPlugin::kDeviceConfigurationSchemaAnswer);
    passResult(answer.deviceconfigurationschemaanswer(), *request);
  });
}

void CIpcAdapter::postManuallyDeviceCreationRequest(
    const boost::shared_ptr<vApi::IManuallyDeviceCreationRequest>& request) {
  ToPlugin message;
  auto& content = *message.mutable_manuallydevicecreation();
  content.set_name(request->getData().getDeviceName());
  content.set_type(request->getData().getDeviceType());
  content.set_configuration(request->getData().getConfiguration().serialize());
  answerOrFail(*request, "manually device creation", [&] {
    const auto answer =
        sendAndWaitAnswer(message, FromPlugin::kManuallyDeviceCreationAnswer).manuallydevicecreationanswer();
    if (answer.has_sucess())
      request->sendSuccess();
    else
      request->sendError(answer.error().message());
  });
}

void CIpcAdapter::postExtraQuery(const boost::shared_ptr<vApi::IExtraQuery>& query, const std::string& taskId) {
  ToPlugin message;
  auto& content = *message.mutable_extraquery();
  content.set_query(query->getData()->getQuery());
  content.set_data(query->getData()->getData().serialize());
  content.set_taskid(taskId);
  content.set_device(query->getData()->getDevice());
  answerOrFail(*query, "extra query", [&] {
    // Pending before the send: a process that ends meanwhile either fails the send or finds the entry.
    CPendingExtraQueries::CEntry pending(m_pendingExtraQueries, taskId, query);
    sendUnlessBusy(message);
    passResult(pending.waitForAnswer(m_settings.extraQueryTimeout), *query);
  });
}

void CIpcAdapter::send(const ToPlugin& message) {
  try {
    m_channel.send(message);
  } catch (const std::exception& error) {
    throw CPluginException("Unable to send to plugin instance #" + std::to_string(m_instanceId) + " : " + error.what());
  }
}

void CIpcAdapter::sendUnlessBusy(const ToPlugin& message) {
  const CWaitingPlace place(*this);
  send(message);
}

CIpcAdapter::FromPlugin CIpcAdapter::sendAndWaitAnswer(const ToPlugin& request, FromPlugin::OneOfCase expected) {
  const CWaitingPlace place(*this);
  return m_channel.ask(
      request, [expected](const FromPlugin& message) { return message.OneOf_case() == expected; },
      m_settings.answerTimeout);
}

void CIpcAdapter::processMessage(const FromPlugin& message) {
  if (message.has_extraqueryprogress())
    return m_pendingExtraQueries.reportProgress(message.extraqueryprogress());
  if (message.has_extraqueryanswer() && m_pendingExtraQueries.deliver(message.extraqueryanswer()))
    return;

  if (message.has_historizedata() && isDrainOver()) {
    ++m_messagesPastDrain;
    m_valuesPastDrain += valuesOf(message);
    return;
  }
  if (message.has_historizedata()) {
    const auto next =
        m_ingest.store(std::make_unique<CMessage>(*this, message), [this]() -> dataAccessLayer::CIngest::Message {
          if (isDrainOver())
            return nullptr;
          auto waiting = m_channel.takeWaiting();
          return waiting ? std::make_unique<CMessage>(*this, std::move(*waiting)) : nullptr;
        });
    if (next)
      next->carryOut();
    return;
  }

  const auto answer = dispatch(message, *m_pluginApi);
  if (answer.OneOf_case() != ToPlugin::ONEOF_NOT_SET)
    send(answer);
}

}  // namespace pluginSystem
