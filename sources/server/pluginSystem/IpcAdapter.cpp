#include "server/pluginSystem/IpcAdapter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <iterator>
#include <utility>

#include "server/callback/ISynchronousCallback.h"
#include "server/database/DatabaseException.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDatabaseRequester.h"
#include "server/database/SessionLostException.h"
#include "server/database/Transaction.h"
#include "server/logging/LogSizeLimit.h"
#include "server/pluginSystem/FullDiskTally.h"
#include "server/pluginSystem/MessageDispatch.h"
#include "server/pluginSystem/PluginException.h"
#include "server/pluginSystem/SessionOutage.h"
#include "server/startupOptions/IStartupOptions.h"
#include "shared/Text.h"
#include "shared/versioning/Version.h"

namespace pluginSystem {

namespace toPlugin = plugin_IPC::toPlugin;
using shared::CDataContainer;
using shared::concat;

namespace {

// Below the floor of free room each message is refused, and the floor's own line counts them all. On a full disk
// without a floor each fails, and the tally counts their values in a line a minute.
void logFailure(const std::exception& error,
                const std::string& what = "Error receiving/processing queue message : ", std::uint64_t values = 0) {
  const auto* refusal = dynamic_cast<const database::CDatabaseException*>(&error);
  if (refusal && refusal->returnCode() == database::CDatabaseException::kNoRoom)
    return;
  if (refusal && refusal->isFullDisk())
    CFullDiskTally::instance().failed(values);
  else
    VIRELO_LOG(error) << what << shared::exception::describe(error);
}

using Clock = std::chrono::steady_clock;

std::uint64_t valuesOf(const plugin_IPC::toVirelo::msg& message) {
  return static_cast<std::uint64_t>(message.historizedata().value_size());
}

// How often the values that wait for a session try again.
constexpr std::chrono::milliseconds kSessionRetry{200};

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
      m_database(std::move(database)),
      m_settings(std::move(settings)),
      m_channel(shared::communication::kPluginProtocol, "plugin instance #" + std::to_string(instanceId),
                m_settings.sendTimeout) {
  m_channel.start("plugin.IpcAdapter#" + std::to_string(instanceId),
                  [this, source = "plugin #" + std::to_string(instanceId)](const FromPlugin& message) {
                    const shared::CLogSource from(source);
                    processMessage(message);
                  });
}

CIpcAdapter::~CIpcAdapter() {
  endWaitForSession();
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
  endWaitForSession();
  m_channel.drainAndClose();
  m_endingOutage.reset();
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
    Lost lost;
    const auto fromQueue = [this] { return isDrainOver() ? std::nullopt : m_channel.takeWaiting(); };
    auto next = historizeWaiting(message, lost, fromQueue);
    while (next && next->has_historizedata())
      next = historizeWaiting(*next, lost, fromQueue);
    if (!lost.messages.empty())
      return waitForSession(std::move(lost));
    if (next)
      processMessage(*next);
    return;
  }

  const auto answer = dispatch(message, *m_pluginApi);
  if (answer.OneOf_case() != ToPlugin::ONEOF_NOT_SET)
    send(answer);
}

// While the database has no session, the plugin's values are taken from its queue as they come, so that the plugin is
// never held up, and wait here in their order. Once a session is back they are stored in runs, as historizeWaiting
// stores, before anything later of the plugin's; between runs the stop is looked at, and others take their turn to
// write. Its other messages are carried out at once. Messages whose commit the loss cut off are stored again only if
// the server says that it did not commit them; if it did, what was to follow their commit follows now. While the server
// cannot say, they wait, past their bound of time too, and so do those behind them.
void CIpcAdapter::waitForSession(Lost lost) {
  if (const std::lock_guard lock(m_waitMutex); m_isClosing) {
    // Told once: a plugin that has ended may have sent many. The outage counts them among those dropped.
    constexpr auto kLoss = " are lost: the database has no session, and the plugin has ended";
    if (std::exchange(m_hasToldLossAtEnd, true))
      VIRELO_LOG(debug) << "Values of plugin instance #" << m_instanceId << kLoss;
    else
      VIRELO_LOG(error) << "Values of plugin instance #" << m_instanceId << kLoss;
    if (!m_endingOutage)
      m_endingOutage = std::make_unique<CSessionOutage>();
    for (const auto& message : lost.messages) {
      if (message.has_historizedata())
        m_endingOutage->hold(message.ByteSizeLong(), static_cast<std::size_t>(message.historizedata().value_size()));
    }
    return;
  }
  using EOutcome = CSessionOutage::EOutcome;
  struct Held {
    FromPlugin message;
    std::size_t bytes;
    std::size_t values;
    Clock::time_point since;
    bool isOfUnknownCommit;
  };
  auto outage = std::make_unique<CSessionOutage>();
  std::deque<Held> held;
  const auto take = [&](FromPlugin&& message, bool isOfUnknownCommit = false) {
    if (!message.has_historizedata()) {
      try {
        processMessage(message);
      } catch (const std::exception& error) {
        logFailure(error);
      }
      return;
    }
    const auto bytes = message.ByteSizeLong();
    const auto values = static_cast<std::size_t>(message.historizedata().value_size());
    if (outage->hold(bytes, values))
      held.push_back({std::move(message), bytes, values, Clock::now(), isOfUnknownCommit});
  };
  const auto done = [&](EOutcome outcome) {
    outage->release(held.front().bytes, held.front().values, outcome);
    held.pop_front();
  };
  for (std::size_t index = 0; index < lost.messages.size(); ++index)
    take(std::move(lost.messages[index]), index < lost.ofUnknownCommit);

  bool hasSession = false;
  bool hasToldQuestion = false;
  while (!held.empty()) {
    const auto retryAfter = hasSession ? Clock::duration::zero() : Clock::duration(kSessionRetry);
    if (std::unique_lock lock(m_waitMutex); m_closing.wait_for(lock, retryAfter, [this] { return m_isClosing; })) {
      // What it holds is dropped, in one count with what the plugin's last messages drop.
      if (!m_endingOutage)
        m_endingOutage = std::move(outage);
      return;
    }
    hasSession = false;
    while (auto next = m_channel.takeWaiting())
      take(std::move(*next));
    if (lost.unknownCommit) {
      try {
        if (m_database->getDatabaseRequester()->wasCommitted(lost.unknownCommit->transaction())) {
          VIRELO_LOG(information) << "Values of plugin instance #" << m_instanceId
                                  << " were stored by a commit that the loss of the session cut off";
          while (!held.empty() && held.front().isOfUnknownCommit)
            done(EOutcome::kStored);
          for (const auto& action : lost.unknownCommit->takeActions()) {
            try {
              action();
            } catch (const std::exception& error) {
              logFailure(error);
            }
          }
        }
        for (auto& message : held)
          message.isOfUnknownCommit = false;
        lost.unknownCommit.reset();
      } catch (const database::CSessionLostException&) {
        continue;
      } catch (const std::exception& error) {
        if (!std::exchange(hasToldQuestion, true))
          VIRELO_LOG(warning) << "Whether a commit of the values of plugin instance #" << m_instanceId
                              << " that the loss of the session cut off went through is not known yet, and is asked "
                                 "again : "
                              << error.what();
        continue;
      }
    }
    while (!held.empty() && Clock::now() - held.front().since > CSessionOutage::kLongestWait)
      done(EOutcome::kDropped);
    if (held.empty())
      break;

    // One run, of copies: the held messages stay held until it is known what became of them.
    Lost again;
    std::size_t taken = 1;
    const auto more = [&]() -> std::optional<FromPlugin> {
      if (taken == held.size())
        return std::nullopt;
      return held[taken++].message;
    };
    std::vector<bool> isLeftOut;
    historizeWaiting(held.front().message, again, more, &isLeftOut);
    if (again.messages.empty()) {
      for (const bool isFailed : isLeftOut)
        done(isFailed ? EOutcome::kFailed : EOutcome::kStored);
      hasSession = true;
      continue;
    }
    for (std::size_t index = isLeftOut.size(); index-- > 0;) {
      if (isLeftOut[index]) {
        outage->release(held[index].bytes, held[index].values, EOutcome::kFailed);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
    if (again.unknownCommit) {
      for (std::size_t index = 0; index < again.ofUnknownCommit; ++index)
        held[index].isOfUnknownCommit = true;
      lost.unknownCommit = std::move(again.unknownCommit);
    }
  }
}

void CIpcAdapter::endWaitForSession() {
  {
    const std::lock_guard lock(m_waitMutex);
    m_isClosing = true;
  }
  m_closing.notify_all();
}

// A plugin sends its values without waiting for them to be stored, so that while one commit is on the disk the next
// values gather in the queue. Those that wait go into the same transaction for as long as the database's writer takes
// them (CTransaction::takes), and the values are announced once the commit of them all is on the disk. The messages
// join the transaction without a savepoint each: when one fails, it is logged and left out, and the run is rolled back
// and done again without it. A run that the engine ended for a deadlock is done again whole, a few times.
std::optional<CIpcAdapter::FromPlugin> CIpcAdapter::historizeWaiting(const FromPlugin& first, Lost& lost,
                                                                     const More& more, std::vector<bool>* leftOut) {
  using database::CTransaction;
  auto& taken = m_run;
  const auto messageAt = [&](std::size_t index) -> const FromPlugin& { return index == 0 ? first : taken[index - 1]; };
  std::vector<bool> isLeftOut(1, false);
  std::optional<FromPlugin> next;
  bool isLost = false;
  int conflicts = 0;
  for (bool isDone = false; !isDone && !isLost;) {
    std::optional<CTransaction> transaction;
    try {
      transaction.emplace(*m_database, first.ByteSizeLong(), CTransaction::ENested::kJoin);
    } catch (const database::CSessionLostException&) {
      isLost = true;
      break;
    }
    bool isFailed = false;
    for (std::size_t index = 0; !isFailed && !isLost; ++index) {
      if (index == isLeftOut.size()) {
        if (!next)  // one that a run done again had refused may have come
          next = more();
        if (!next || !next->has_historizedata() || !transaction->takes(next->ByteSizeLong()))
          break;
        taken.push_back(std::move(*next));
        next.reset();
        isLeftOut.push_back(false);
      } else if (index > 0) {
        transaction->takes(messageAt(index).ByteSizeLong());  // taken already, and counted again
      }
      if (isLeftOut[index])
        continue;
      try {
        dispatch(messageAt(index), *m_pluginApi);
      } catch (const database::CSessionLostException&) {
        isLost = true;
      } catch (const std::exception& error) {
        isFailed = true;
        if (database::isConflict(error) && ++conflicts < database::kConflictAttempts)
          continue;
        logFailure(error, "Error receiving/processing queue message : ", valuesOf(messageAt(index)));
        isLeftOut[index] = true;
      }
      if (!isFailed && !isLost && transaction->isSpoilt()) {  // a failure that the plugin's API has logged
        isFailed = true;
        isLeftOut[index] = true;
      }
    }
    if (isFailed || isLost)
      continue;
    try {
      transaction->commit();
      CFullDiskTally::instance().stored();
    } catch (const database::CCommitUnknownException& unknown) {
      isLost = true;
      lost.unknownCommit = std::make_shared<const database::CCommitUnknownException>(unknown);
      lost.ofUnknownCommit = static_cast<std::size_t>(std::count(isLeftOut.begin(), isLeftOut.end(), false));
    } catch (const database::CSessionLostException&) {
      isLost = true;
    } catch (const std::exception& error) {
      if (database::isConflict(error) && ++conflicts < database::kConflictAttempts)
        continue;
      std::uint64_t values = 0;
      for (std::size_t index = 0; index < isLeftOut.size(); ++index)
        values += isLeftOut[index] ? 0 : valuesOf(messageAt(index));
      logFailure(error, concat("Fail to store the values of plugin instance #", m_instanceId, " : "), values);
    }
    isDone = true;
  }
  if (leftOut)
    *leftOut = isLeftOut;
  if (isLost) {
    for (std::size_t index = 0; index < isLeftOut.size(); ++index) {
      if (!isLeftOut[index])
        lost.messages.push_back(messageAt(index));
    }
    if (next) {
      lost.messages.push_back(std::move(*next));
      next.reset();
    }
  }
  taken.clear();
  return next;
}

}  // namespace pluginSystem
