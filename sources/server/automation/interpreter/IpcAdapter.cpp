/*
 * Turns the server's calls into protocol messages for one interpreter process and hands them to
 * the channel. Most operations return once their message is sent, while the availability, load and
 * save requests block in sendAndWaitAnswer. Notices that a script has stopped come in through the
 * channel's handler, processMessage, and go on to the API. The ids in m_runningScripts link the
 * two directions: an id enters before its start message leaves, and goes when the end is reported,
 * so failRunningScripts knows which ends are still owed once the process is gone.
 */
#include "server/automation/interpreter/IpcAdapter.h"

#include "server/logging/LogSizeLimit.h"
#include "shared/versioning/Version.h"

namespace automation::interpreter {

using shared::script::vInterpreterApi::IInformation;
using shared::script::vInterpreterApi::IVInterpreterApi;

namespace {

// Fills the target in place. The information must have a package, since its serialized content
// travels with the other fields.
void toPb(const IInformation& information, interpreter_IPC::toInterpreter::Information& target) {
  target.set_type(information.getType());
  target.set_name(information.getName());
  target.set_description(information.getDescription());
  target.set_version(information.getVersion().toString());
  target.set_author(information.getAuthor());
  target.set_url(information.getUrl());
  target.set_credits(information.getCredits());
  target.set_supportedonthisplatform(information.isSupportedOnThisPlatform());
  target.set_packagefilecontent(information.getPackage()->serialize());
  target.set_path(information.getPath().string());
}

}  // namespace

// The channel's name is read through m_api because the parameter has already been moved from.
CIpcAdapter::CIpcAdapter(boost::shared_ptr<IVInterpreterApi> api, std::chrono::milliseconds answerTimeout)
    : m_api(std::move(api)),
      m_answerTimeout(answerTimeout),
      m_channel(shared::communication::kInterpreterProtocol, "interpreter " + m_api->getInformation()->getName()) {
  // The handler may run as soon as the channel starts. The channel is the last member, so the
  // mutex and the set it needs already exist, and they outlive it on destruction.
  m_channel.start(shared::CLog::getCurrentThreadName(), [this](const Incoming& message) { processMessage(message); });
}

void CIpcAdapter::postInit(const boost::filesystem::path& logFile, const std::string& logLevel) {
  VIRELO_LOG(debug) << "interpreter::CIpcAdapter::postInit...";
  Outgoing message;
  auto& init = *message.mutable_init();
  toPb(*m_api->getInformation(), *init.mutable_interpreterinformation());
  init.set_logfile(logFile.string());
  init.set_logmaxsize(logging::CLogSizeLimit::share());
  init.set_loglevel(logLevel);
  m_channel.send(message);
}

// Returns without waiting for the process to end.
void CIpcAdapter::postStopRequest() {
  Outgoing message;
  message.mutable_system()->set_type(interpreter_IPC::toInterpreter::System::kRequestStop);
  m_channel.send(message);
}

bool CIpcAdapter::postAvailableRequest() {
  VIRELO_LOG(debug) << "interpreter::CIpcAdapter::postAvailableRequest...";
  Outgoing message;
  // Calling the mutable accessor is enough: it marks the empty submessage as present, which gives
  // the message its kind.
  message.mutable_avalaiblerequest();
  const auto answer = sendAndWaitAnswer(message, Incoming::kAvalaibleAnswer, "available");
  VIRELO_LOG(debug) << "interpreter::CIpcAdapter::postAvailableRequest ==> success";
  return answer.avalaibleanswer().avalaible();
}

std::string CIpcAdapter::postLoadScriptContentRequest(const CLoadScriptContentRequest& request) {
  Outgoing message;
  message.mutable_loadscriptcontentrequest()->set_scriptpath(request.scriptPath.string());
  const auto answer = sendAndWaitAnswer(message, Incoming::kLoadScriptContentAnswer, "load script content");
  const auto& loaded = answer.loadscriptcontentanswer();
  // An empty error text means success, even when the content is empty too.
  if (!loaded.error().empty())
    throw std::runtime_error(loaded.error());
  return loaded.content();
}

void CIpcAdapter::postSaveScriptContentRequest(const CSaveScriptContentRequest& request) {
  Outgoing message;
  auto& save = *message.mutable_savescriptcontentrequest();
  save.set_scriptpath(request.scriptPath.string());
  save.set_content(request.content);
  sendAndWaitAnswer(message, Incoming::kSaveScriptContentAnswer, "save script content");
}

void CIpcAdapter::postStartScript(const CStartScript& request) {
  Outgoing message;
  auto& start = *message.mutable_startscript();
  start.set_scriptinstanceid(request.scriptInstanceId);
  start.set_scriptpath(request.scriptPath.string());
  start.set_scriptapiid(request.scriptApiId);
  start.set_scriptlogpath(request.scriptLogPath.string());
  start.set_scriptlogmaxsize(logging::CLogSizeLimit::share());
  {
    // The id goes in before the message leaves, because a short script may end before send()
    // returns. Added afterwards, it would miss its removal and failRunningScripts would report the
    // same end again.
    const std::lock_guard lock(m_mutex);
    m_runningScripts.insert(request.scriptInstanceId);
  }
  // Whoever takes the id out of the set settles the outcome. If it is still there, nobody has
  // reported the end and the caller gets the exception; if it is gone, the exception is dropped.
  try {
    m_channel.send(message);
  } catch (...) {
    // When the interpreter has just ended, the script's end may be on its way to the API already.
    if (forgetScript(request.scriptInstanceId))
      throw;
  }
}

void CIpcAdapter::postStopScript(const CStopScript& request) {
  Outgoing message;
  message.mutable_stopscript()->set_scriptinstanceid(request.scriptInstanceId);
  m_channel.send(message);
}

void CIpcAdapter::postPurgeScriptLog(const CPurgeScriptLog& request) {
  Outgoing message;
  auto& purge = *message.mutable_purgescriptlog();
  purge.set_scriptinstanceid(request.scriptInstanceId);
  purge.set_scriptlogpath(request.scriptLogPath.string());
  m_channel.send(message);
}

void CIpcAdapter::failRunningScripts(const std::string& error) {
  std::set<int> scripts;
  {
    const std::lock_guard lock(m_mutex);
    // Taking the whole set at once leaves a second call nothing to report. The API is then called
    // without the lock, so it may use this adapter again without a deadlock.
    scripts.swap(m_runningScripts);
  }
  for (const int id : scripts)
    m_api->notifyScriptStopped(id, error);
}

CIpcAdapter::Incoming CIpcAdapter::sendAndWaitAnswer(const Outgoing& request, Incoming::OneOfCase answerKind,
                                                     const std::string& requestName) {
  // An answer is recognised by its kind alone.
  const auto isAnswer = [&](const Incoming& message) { return message.OneOf_case() == answerKind; };
  try {
    return m_channel.ask(request, isAnswer, m_answerTimeout);
  } catch (const std::exception& error) {
    // Callers see one exception type whatever went wrong, for instance "Interpreter doesn't answer
    // to available request : " followed by the cause.
    throw std::runtime_error("Interpreter doesn't answer to " + requestName + " request : " + error.what());
  }
}

void CIpcAdapter::processMessage(const Incoming& message) {
  if (!message.has_notifiyscriptstopped())
    throw shared::communication::unknownMessage(message);
  const auto& stopped = message.notifiyscriptstopped();
  // Forgetting comes before notifying: if the API starts the same script again during the call,
  // its new entry must not be erased. The result is ignored, so the notice is passed on even for
  // an id that was not in the set.
  forgetScript(stopped.scriptinstanceid());
  m_api->notifyScriptStopped(stopped.scriptinstanceid(), stopped.error());
}

bool CIpcAdapter::forgetScript(int scriptInstanceId) {
  const std::lock_guard lock(m_mutex);
  // For one insertion, only one caller can get true, even when several threads compete.
  return m_runningScripts.erase(scriptInstanceId) != 0;
}

}  // namespace automation::interpreter
