/*
 * Joins the places where a rule lives: its row in the database, its script and log files, which
 * the interpreters' manager keeps, and its running script, tracked in m_startedRules. The private
 * overloads that start and stop a rule demand a turn of it, so one rule sees one such step at a
 * time while other rules go on. Stopping has two halves, a request that yields the number of the
 * run and a wait for that run to end. The end itself is reported through onRuleStopped. Locks have
 * a fixed order: first the turn, then m_namesMutex.
 */
#pragma once

#include <mutex>

#include "server/automation/IRuleManager.h"
#include "server/automation/Settings.h"
#include "server/automation/StartedRules.h"
#include "server/automation/interpreter/IManager.h"
#include "server/automation/script/Properties.h"
#include "server/automation/script/Services.h"
#include "server/database/IRuleRequester.h"
#include "server/database/JsonPages.h"

namespace dataAccessLayer {
class IEventLogger;
}
namespace database {
class IDataProvider;
}
namespace dateTime {
class ITimeZoneProvider;
}
namespace shared {
class ILocation;
}

namespace automation {

class CRuleManager : public IRuleManager {
public:
  // With the default settings, a rule gets 20 seconds to stop, and an interpreter gets 30 seconds
  // to answer and 30 to end.
  CRuleManager(boost::shared_ptr<interpreter::IManager> interpreters,
               const boost::shared_ptr<database::IDataProvider>& dataProvider,
               const boost::shared_ptr<communication::ISendMessageAsync>& pluginGateway,
               const boost::shared_ptr<dataAccessLayer::IKeywordManager>& keywordManager,
               boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger,
               const boost::shared_ptr<shared::ILocation>& location,
               const boost::shared_ptr<dateTime::ITimeZoneProvider>& timeZoneProvider, const Settings& settings = {});
  ~CRuleManager() override;

  void start() override;
  // No derived class can override this, so a call made during destruction runs the same code as
  // any other call.
  void stop() final;

  std::vector<std::string> getLoadedInterpreters() override;
  database::IRuleRequester::Rules getRules() const override;
  database::JsonPages getRulesAsJson() const override;
  boost::shared_ptr<database::entities::CRule> getRule(int id) const override;

  int createRule(const database::entities::CRule& rule, const std::string& code, bool startNow) override;
  int duplicateRule(int id, const std::string& newName) override;
  void updateRule(const database::entities::CRule& changes) override;
  void deleteRule(int id) override;

  std::string getRuleCode(int id) const override;
  std::string getRuleTemplateCode(const std::string& interpreterName) const override;
  void updateRuleCode(int id, const std::string& code) override;

  std::string getRuleLog(int id) const override;
  void deleteRuleLog(int id) override;

  void startRule(int id) override;
  bool stopRuleAsync(int id) override;
  void stopRuleAndWaitForStopped(int id, const boost::posix_time::time_duration& timeout) override;

  void startAllRulesMatchingInterpreter(const std::string& interpreterName) override;
  void stopAllRulesMatchingInterpreter(const std::string& interpreterName) override;
  void deleteAllRulesMatchingInterpreter(const std::string& interpreterName) override;

private:
  using Row = database::entities::CRule;
  using Turn = CStartedRules::CTurn;

  struct ScriptMove {
    boost::filesystem::path from;
    boost::filesystem::path to;
  };

  script::CProperties propertiesOf(const Row& row) const;
  // There is no return value, so a taken name has to be reported by an exception. The result holds
  // only as long as m_namesMutex is held: without it, another rule could take the name right after
  // the check.
  void checkNameIsFree(const Row& row) const;
  /// Throws CRuleException for names that the rule can't have.
  std::optional<ScriptMove> scriptMoveFor(const Row& changes) const;
  int addRow(const Row& row);
  void removeRow(const Row& row, bool keepBackup);
  void saveCode(const Row& row, const std::string& code);

  void startRules(const database::IRuleRequester::Rules& rules);
  // The caller shows by the argument that it already has the turn. Turns are not recursive: code
  // that holds the turn of rule 5 and takes another one for rule 5 on the same thread would wait
  // forever.
  void startRule(const Turn& turn);
  void launch(int id);
  /// False when the rule did not run.
  bool stopRule(const Turn& turn);
  // Empty when the rule does not run. Otherwise pass the number on to waitForStop: if run 7 ends
  // and the rule starts again as run 8, the wait for 7 is over and does not extend to 8.
  std::optional<CStartedRules::Run> requestStop(int id);
  void waitForStop(int id, CStartedRules::Run run, std::chrono::milliseconds timeout);

  void recordRuleStarted(int id);
  /// Only logs a failure.
  void recordRuleStopped(int id, const std::string& error = {});
  // Has the signature of ScriptStoppedFunction, which runs on the interpreters' threads, so it
  // must neither wait for an interpreter nor release one. An empty error means a clean end.
  void onRuleStopped(int id, const std::string& error);

  const boost::shared_ptr<interpreter::IManager> m_interpreters;
  const boost::shared_ptr<database::IRuleRequester> m_rows;
  const boost::shared_ptr<dataAccessLayer::IEventLogger> m_eventLogger;
  const script::Services m_scriptServices;
  const Settings m_settings;

  // The folders of rules with a model bear their names: this makes taking or giving up a name one step. It is taken
  // after a turn, and nobody waits for an interpreter under it.
  std::mutex m_namesMutex;
  // Mutable so that const methods can query it, since contains() may wait and is not const.
  // Declared last and so destroyed first, while the interpreters, rows and services above still
  // exist.
  mutable CStartedRules m_startedRules;
};

}  // namespace automation
