#pragma once

#include <mutex>
#include <shared_mutex>

#include "server/automation/interpreter/Factory.h"
#include "server/automation/interpreter/IManager.h"
#include "shared/JobThread.h"

namespace automation::interpreter {

class CManager : public IManager {
public:
  explicit CManager(boost::shared_ptr<const IPathProvider> pathProvider, const Settings& settings = {});
  /// Stops the interpreters, and kills those that don't.
  ~CManager() override;

  std::vector<std::string> getLoadedInterpreters() override;
  InformationByName getLoadedInterpretersInformation() override;
  InformationByName getAvailableInterpretersInformation() override;
  boost::shared_ptr<IInstance> getInterpreterInstance(const std::string& name) override;
  boost::shared_ptr<IInstance> getAvailableInterpreterInstance(const std::string& name) override;
  void unloadInterpreter(const std::string& name) override;

  const boost::filesystem::path& getScriptsFolder() const override { return m_pathProvider->scriptsPath(); }
  std::string getScriptContent(const std::string& interpreterName, const boost::filesystem::path& scriptPath) override;
  std::string getScriptTemplateContent(const std::string& interpreterName) override;
  void updateScriptFile(const std::string& interpreterName, const boost::filesystem::path& scriptPath,
                        const std::string& code) override;
  void deleteScriptFile(const boost::filesystem::path& scriptPath, bool backup) override;

  boost::filesystem::path getScriptLogFilename(int ruleId) const override;
  std::string getScriptLogContent(int ruleId) const override;
  void purgeScriptLog(int ruleId) override;

  void setOnScriptStoppedFct(ScriptStoppedFunction onScriptStopped) override;

private:
  using Instances = std::map<std::string, boost::shared_ptr<IInstance>>;

  /// Starts what is installed and does not run; returns all that runs.
  Instances loadInterpreters();
  boost::shared_ptr<IInstance> startInterpreter(const boost::filesystem::path& folder);
  Instances runningInterpreters();
  /// Leaves their release to the removal thread, because an interpreter's own thread may be the caller.
  void removeEndedInterpreters();
  /// False when one had to be killed.
  bool stopInterpreters(const Instances& instances) const;
  void onScriptStopped(int ruleId, const std::string& error);

  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const Settings m_settings;
  const CFactory m_factory;

  std::shared_mutex m_onScriptStoppedMutex;  // held, shared, while the function runs
  ScriptStoppedFunction m_onScriptStoppedFct;

  std::mutex m_loadingMutex;  // lets one thread start interpreters at a time; never taken by an interpreter's threads
  std::mutex m_loadedInterpretersMutex;  // guards the map alone: nobody waits under it
  Instances m_loadedInterpreters;

  shared::CJobThread m_removalThread{"InterpreterRemoval"};
};

}  // namespace automation::interpreter
