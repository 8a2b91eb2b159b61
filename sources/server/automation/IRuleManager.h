#pragma once

#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/entities/Entities.h"

namespace automation {

/// Owns the rules: their rows, their scripts, and which of them run. Found in the service locator.
///
/// Any thread may call, but never inside a transaction: most operations wait for an interpreter, whose own threads need
/// the database meanwhile.
class IRuleManager {
public:
  virtual ~IRuleManager() = default;

  /// Starts the rules that start automatically and are not in error.
  virtual void start() = 0;
  /// Stops every rule for good. Their rows stay "Running".
  virtual void stop() = 0;

  /// First starts every installed interpreter that is not running.
  virtual std::vector<std::string> getLoadedInterpreters() = 0;

  virtual std::vector<boost::shared_ptr<database::entities::CRule>> getRules() const = 0;
  /// The same list as the JSON array of the records.
  virtual database::JsonPages getRulesAsJson() const = 0;
  /// Throws CEmptyResult for an unknown id.
  virtual boost::shared_ptr<database::entities::CRule> getRule(int id) const = 0;

  /// Returns the new id. When saving or starting fails, neither row nor script is left.
  virtual int createRule(const database::entities::CRule& rule, const std::string& code, bool startNow) = 0;
  /// The copy is not started.
  virtual int duplicateRule(int id, const std::string& newName) = 0;
  /// Writes the fields that are set, all or none. A running rule keeps running.
  virtual void updateRule(const database::entities::CRule& changes) = 0;
  /// Stops the rule, and keeps its script under the added ending ".bak".
  virtual void deleteRule(int id) = 0;

  /// Empty for an unknown id.
  virtual std::string getRuleCode(int id) const = 0;
  virtual std::string getRuleTemplateCode(const std::string& interpreterName) const = 0;
  /// Restarts a running rule around the change. When saving fails, the old script stays.
  virtual void updateRuleCode(int id, const std::string& code) = 0;

  virtual std::string getRuleLog(int id) const = 0;
  virtual void deleteRuleLog(int id) = 0;

  /// Does nothing for a rule that runs. A failure is recorded in the row and thrown as CRuleException.
  virtual void startRule(int id) = 0;
  /// False when the rule does not run.
  virtual bool stopRuleAsync(int id) = 0;
  /// Throws CRuleException when the rule still runs after the time-out.
  virtual void stopRuleAndWaitForStopped(int id, const boost::posix_time::time_duration& timeout) = 0;

  /// Like start, for the rules of one interpreter.
  virtual void startAllRulesMatchingInterpreter(const std::string& interpreterName) = 0;
  /// These two return once the interpreter's process has ended, so that its package can be replaced or removed.
  virtual void stopAllRulesMatchingInterpreter(const std::string& interpreterName) = 0;
  virtual void deleteAllRulesMatchingInterpreter(const std::string& interpreterName) = 0;
};

}  // namespace automation
