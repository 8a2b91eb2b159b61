#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "shared/script/vInterpreterApi/IInformation.h"

namespace automation::interpreter {

class IInstance;

using InformationPointer = boost::shared_ptr<const shared::script::vInterpreterApi::IInformation>;

/// The error is empty after a clean end.
using ScriptStoppedFunction = std::function<void(int ruleId, const std::string& error)>;

/// The error that the scripts get when their interpreter ends under them, however it ends: "Interpreter <name> is
/// stopped", with " with error (<code>)" after an exit code other than 0 or a reason given. Stored as the rule's error
/// message, it also marks a rule that its interpreter took down, as against one whose own script failed, so that the
/// Rule table needs no column of its own for it.
std::string interpreterEndError(const std::string& name, int returnCode, const std::string& reason);
bool isInterpreterEndError(const std::string& error);

/// Runs the installed script interpreters, and keeps the rules' script and log files.
///
/// Whatever lists or looks up interpreters first starts those that are installed, supported and not running. An
/// interpreter is named by its folder. Any thread may call, but never inside a transaction.
class IManager {
public:
  using InformationByName = std::map<std::string, InformationPointer>;

  static constexpr auto kBackupEnding = ".bak";

  virtual ~IManager() = default;

  virtual std::vector<std::string> getLoadedInterpreters() = 0;
  virtual InformationByName getLoadedInterpretersInformation() = 0;
  /// Leaves out those that run, but did not say that they can run scripts.
  virtual InformationByName getAvailableInterpretersInformation() = 0;

  /// Both throw std::runtime_error when there is none.
  virtual boost::shared_ptr<IInstance> getInterpreterInstance(const std::string& name) = 0;
  virtual boost::shared_ptr<IInstance> getAvailableInterpreterInstance(const std::string& name) = 0;

  /// Returns once the process has ended; one that does not end when asked is killed.
  virtual void unloadInterpreter(const std::string& name) = 0;

  /// The folder below which all scripts live.
  virtual const boost::filesystem::path& getScriptsFolder() const = 0;
  virtual std::string getScriptContent(const std::string& interpreterName,
                                       const boost::filesystem::path& scriptPath) = 0;
  virtual std::string getScriptTemplateContent(const std::string& interpreterName) = 0;
  /// When this throws, the script's folder is as it was.
  virtual void updateScriptFile(const std::string& interpreterName, const boost::filesystem::path& scriptPath,
                                const std::string& code) = 0;
  /// With a backup, the folder only gets kBackupEnding added to its name.
  virtual void deleteScriptFile(const boost::filesystem::path& scriptPath, bool backup) = 0;

  virtual boost::filesystem::path getScriptLogFilename(int ruleId) const = 0;
  /// Throws CInvalidParameter when there is no log.
  virtual std::string getScriptLogContent(int ruleId) const = 0;
  virtual void purgeScriptLog(int ruleId) = 0;

  /// The function is called on the interpreters' threads for every script that ends, also through the end of its
  /// interpreter. Once this returns, the previous function is no longer running.
  virtual void setOnScriptStoppedFct(ScriptStoppedFunction onScriptStopped) = 0;
};

}  // namespace automation::interpreter
