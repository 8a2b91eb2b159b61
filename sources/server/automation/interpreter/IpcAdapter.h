#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "interpreter_IPC/interpreterToVirelo.pb.h"
#include "interpreter_IPC/vireloToInterpreter.pb.h"
#include "server/automation/interpreter/Requests.h"
#include "shared/communication/Channel.h"
#include "shared/script/vInterpreterApi/IVInterpreterApi.h"

namespace automation::interpreter {

/// The server's end of the interpreter protocol. Any thread may call. Every operation throws when its message can't be
/// sent; the three requests wait their turn and then their answer, and throw std::runtime_error when that fails.
class CIpcAdapter {
public:
  CIpcAdapter(boost::shared_ptr<shared::script::vInterpreterApi::IVInterpreterApi> api,
              std::chrono::milliseconds answerTimeout);

  const std::string& id() const { return m_channel.id(); }

  void postInit(const boost::filesystem::path& logFile, const std::string& logLevel);
  void postStopRequest();

  bool postAvailableRequest();
  std::string postLoadScriptContentRequest(const CLoadScriptContentRequest& request);
  void postSaveScriptContentRequest(const CSaveScriptContentRequest& request);

  /// Unless this throws, the API will hear of the script's end.
  void postStartScript(const CStartScript& request);
  void postStopScript(const CStopScript& request);
  void postPurgeScriptLog(const CPurgeScriptLog& request);

  /// For when the process has ended: handles what it had sent, and fails all requests.
  void drainAndClose() { m_channel.drainAndClose(); }
  /// Reports the end of the scripts that the interpreter never reported itself.
  void failRunningScripts(const std::string& error);

private:
  using Outgoing = interpreter_IPC::toInterpreter::msg;
  using Incoming = interpreter_IPC::toVirelo::msg;

  Incoming sendAndWaitAnswer(const Outgoing& request, Incoming::OneOfCase answerKind, const std::string& requestName);
  void processMessage(const Incoming& message);
  /// False when it was not counted as running.
  bool forgetScript(int scriptInstanceId);

  const boost::shared_ptr<shared::script::vInterpreterApi::IVInterpreterApi> m_api;
  const std::chrono::milliseconds m_answerTimeout;
  std::mutex m_mutex;  // guards m_runningScripts
  std::set<int> m_runningScripts;
  shared::communication::CChannel<Outgoing, Incoming> m_channel;
};

}  // namespace automation::interpreter
