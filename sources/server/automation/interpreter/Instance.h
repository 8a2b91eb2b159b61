/*
 * Declares the instance through which the server uses one interpreter process. It owns the process
 * alone, and shares the adapter, which carries the requests, and the state handler, which knows of
 * the end. Construction already exchanges messages with the interpreter, so the process has to be
 * created beforehand.
 */
#pragma once

#include <functional>
#include <memory>

#include "server/automation/interpreter/IInstance.h"
#include "shared/process/IProcess.h"

namespace automation::interpreter {

class CInstanceStateHandler;
class CIpcAdapter;

class CInstance : public IInstance {
public:
  /// Initialises the interpreter, and waits for it to say whether it is available.
  CInstance(InformationPointer information, const boost::filesystem::path& logFile,
            boost::shared_ptr<CIpcAdapter> adapter, boost::shared_ptr<CInstanceStateHandler> stateHandler,
            std::unique_ptr<shared::process::IProcess> process);

  InformationPointer getInformation() const override { return m_information; }
  bool isAvalaible() const override { return m_isAvailable; }

  std::string loadScriptContent(const boost::filesystem::path& scriptPath) override;
  void saveScriptContent(const boost::filesystem::path& scriptPath, const std::string& content) override;
  void startScript(int scriptInstanceId, const boost::filesystem::path& scriptPath, const std::string& scriptApiId,
                   const boost::filesystem::path& scriptLogPath) override;

  void stopScript(int scriptInstanceId) override;
  void purgeScriptLog(int scriptInstanceId, const boost::filesystem::path& scriptLogPath) override;
  void requestStop() override;

  bool hasEnded() const override;
  bool waitForEndOrKill(std::chrono::steady_clock::time_point deadline) override;

private:
  /// Logs the request, or its failure behind the given words. Returns the text of that failure, or none.
  std::string attempt(const char* requestName, const char* failureWords, const std::function<void()>& post) const;
  // Does the same, but throws the failure as CRuleException, for requests whose caller must not go
  // on as if they had worked.
  void require(const char* requestName, const char* failureWords, const std::function<void()>& post) const;

  const InformationPointer m_information;
  const boost::shared_ptr<CIpcAdapter> m_adapter;
  const boost::shared_ptr<CInstanceStateHandler> m_stateHandler;
  // Declared after the adapter and the handler and therefore destroyed before this object lets go
  // of them, as the handler still uses the adapter when the process finishes.
  const std::unique_ptr<shared::process::IProcess> m_process;
  // Written only during construction, so later reads need no lock. Stays false when the request
  // fails.
  bool m_isAvailable = false;
};

}  // namespace automation::interpreter
