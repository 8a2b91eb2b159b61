/*
 * Sends requests to one interpreter process through the adapter, and sees that process to its end.
 * The requests after initialisation pass through attempt(), which logs the outcome and turns an
 * exception into text. Loading, saving and starting go through require(), which throws that text
 * as a CRuleException; for the others the log is the end of it. Whether the process has ended is
 * learnt from the state handler.
 */
#include "server/automation/interpreter/Instance.h"

#include "server/automation/RuleException.h"
#include "server/automation/interpreter/InstanceStateHandler.h"
#include "server/automation/interpreter/IpcAdapter.h"
#include "server/startupOptions/IStartupOptions.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"

namespace automation::interpreter {

using boost::filesystem::path;

CInstance::CInstance(InformationPointer information, const path& logFile, boost::shared_ptr<CIpcAdapter> adapter,
                     boost::shared_ptr<CInstanceStateHandler> stateHandler,
                     std::unique_ptr<shared::process::IProcess> process)
    : m_information(std::move(information)),
      m_adapter(std::move(adapter)),
      m_stateHandler(std::move(stateHandler)),
      m_process(std::move(process)) {
  const auto options = shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>();
  // Comes before the first request and outside attempt(), so an exception here makes the
  // construction fail. A failed availability request is merely logged and leaves m_isAvailable
  // false.
  m_adapter->postInit(logFile, options->getLogLevel());
  attempt("AvailableRequest", "Unable to get availability of",
          [this] { m_isAvailable = m_adapter->postAvailableRequest(); });
}

std::string CInstance::loadScriptContent(const path& scriptPath) {
  std::string content;
  // The lambda fills content before require() returns, and a failure throws, so an empty result is
  // what the interpreter sent.
  require("loadScriptContentRequest", "Error when loading script content from",
          [&] { content = m_adapter->postLoadScriptContentRequest({scriptPath}); });
  return content;
}

void CInstance::saveScriptContent(const path& scriptPath, const std::string& content) {
  require("saveScriptContentRequest", "Unable to save script content from", [&] {
    m_adapter->postSaveScriptContentRequest({scriptPath, content});
  });
}

void CInstance::startScript(int scriptInstanceId, const path& scriptPath, const std::string& scriptApiId,
                            const path& scriptLogPath) {
  require("startScript", "Unable to start script from", [&] {
    m_adapter->postStartScript({scriptInstanceId, scriptPath, scriptApiId, scriptLogPath});
  });
}

void CInstance::stopScript(int scriptInstanceId) {
  attempt("stopScript", "Error when stopping script from", [&] { m_adapter->postStopScript({scriptInstanceId}); });
}

void CInstance::purgeScriptLog(int scriptInstanceId, const path& scriptLogPath) {
  attempt("purgeScriptLog", "Error when purging script log from", [&] {
    m_adapter->postPurgeScriptLog({scriptInstanceId, scriptLogPath});
  });
}

void CInstance::requestStop() {
  // Spares the log an error for an interpreter that is already gone. It may still end right after
  // the check, and a request that then fails is logged.
  if (!hasEnded())
    attempt("stop request", "Unable to stop", [this] { m_adapter->postStopRequest(); });
}

bool CInstance::hasEnded() const {
  // A deadline of now turns the wait into a query that returns at once.
  return m_stateHandler->waitForEnd(std::chrono::steady_clock::now());
}

bool CInstance::waitForEndOrKill(std::chrono::steady_clock::time_point deadline) {
  // Read before kill(), which would bring about the end itself. The handler signals the end before
  // it reports the scripts, so kill() is needed even after an end in time. With return code 143
  // (128 + SIGTERM) the handler first pauses two seconds, and this method may return after the
  // deadline.
  const bool endedInTime = m_stateHandler->waitForEnd(deadline);
  m_process->kill();  // also waits until the state handler is through
  return endedInTime;
}

std::string CInstance::attempt(const char* requestName, const char* failureWords,
                               const std::function<void()>& post) const {
  try {
    post();
    VIRELO_LOG(debug) << "Send " << requestName << " to interpreter " << m_information->getName();
    return {};
  } catch (const std::exception& error) {
    // Contains fixed words and so is not empty, which lets require() take an empty text for
    // success.
    auto failure = shared::concat(failureWords, " interpreter ", m_information->getName(), " : ", error.what());
    VIRELO_LOG(error) << failure;
    return failure;
  }
}

void CInstance::require(const char* requestName, const char* failureWords, const std::function<void()>& post) const {
  if (const auto failure = attempt(requestName, failureWords, post); !failure.empty())
    throw CRuleException(failure);
}

}  // namespace automation::interpreter
