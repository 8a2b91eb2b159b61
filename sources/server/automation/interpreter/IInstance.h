#pragma once

#include <chrono>
#include <string>

#include "server/automation/interpreter/IManager.h"

namespace automation::interpreter {

/// One interpreter process, killed when this object is destroyed. Any thread may call, except that the interpreter's
/// own threads, which report stopped scripts, may neither wait for it nor release it.
class IInstance {
public:
  virtual ~IInstance() = default;

  virtual InformationPointer getInformation() const = 0;
  /// What the interpreter answered when it started.
  virtual bool isAvalaible() const = 0;

  /// These three throw CRuleException. The empty path loads the template of a new script.
  virtual std::string loadScriptContent(const boost::filesystem::path& scriptPath) = 0;
  virtual void saveScriptContent(const boost::filesystem::path& scriptPath, const std::string& content) = 0;
  virtual void startScript(int scriptInstanceId, const boost::filesystem::path& scriptPath,
                           const std::string& scriptApiId, const boost::filesystem::path& scriptLogPath) = 0;

  /// These three get no answer, and only log a failure.
  virtual void stopScript(int scriptInstanceId) = 0;
  virtual void purgeScriptLog(int scriptInstanceId, const boost::filesystem::path& scriptLogPath) = 0;
  virtual void requestStop() = 0;

  virtual bool hasEnded() const = 0;
  /// Returns once the process has ended and the ends of its scripts are reported. False when it had to be killed at the
  /// deadline.
  virtual bool waitForEndOrKill(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace automation::interpreter
