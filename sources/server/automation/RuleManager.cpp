#include "server/automation/RuleManager.h"

#include <boost/filesystem/operations.hpp>

#include "server/automation/Rule.h"
#include "server/automation/RuleException.h"
#include "server/automation/script/GeneralInfo.h"
#include "server/dataAccessLayer/IEventLogger.h"
#include "server/database/IDataProvider.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace automation {

namespace fs = boost::filesystem;
using database::entities::ERuleState;
using shared::concat;
using shared::exception::CEmptyResult;
using shared::exception::CException;
using shared::exception::CInvalidParameter;
using shared::exception::describe;
using std::chrono::steady_clock;

namespace {

constexpr auto kUnableToStop = "Unable to stop rule";

/// Words the exception that is being handled.
std::string startFailure(int id) {
  try {
    throw;
  } catch (const CEmptyResult& error) {
    return concat("Invalid rule ", id, ", element not found in database : ", error.what());
  } catch (const CInvalidParameter& error) {
    return concat("Invalid rule ", id, " configuration, invalid parameter : ", error.what());
  } catch (const shared::exception::COutOfRange& error) {
    return concat("Invalid rule ", id, " configuration, out of range : ", error.what());
  } catch (const std::exception& error) {
    return concat("Failed to start rule ", id, " : ", describe(error));
  } catch (...) {
    return concat("Failed to start rule ", id, " : unknown error");
  }
}

/// A rule that its interpreter took down (a crash, the OOM killer) has done nothing wrong itself: it keeps its error
/// for the user to see, but starts again with the server. Its own script's failure keeps it stopped.
bool endedWithItsInterpreter(const database::entities::CRule& row) {
  return row.state() == ERuleState::kError && interpreter::isInterpreterEndError(row.errorMessage());
}

/// Asks the rule's script to stop, under the rule's turn; nothing when it does not run.
std::optional<CStartedRules::Run> askToStop(const CStartedRules& rules, int id) {
  const auto running = rules.running(id);
  if (!running)
    return std::nullopt;
  running->thing->requestStop();
  return running->run;
}

/// The log gets the cause of a failure, and the caller only the id.
template <typename Operation>
auto failingWithId(const char* operationName, int id, const Operation& operation) {
  try {
    return operation();
  } catch (const CException& error) {
    VIRELO_LOG(error) << "Unable to " << operationName << " (" << id << ") : " << error.what();
    throw CInvalidParameter(std::to_string(id));
  }
}

}  // namespace

CRuleManager::CRuleManager(boost::shared_ptr<interpreter::IManager> interpreters,
                           const boost::shared_ptr<database::IDataProvider>& dataProvider,
                           const boost::shared_ptr<communication::ISendMessageAsync>& pluginGateway,
                           const boost::shared_ptr<dataAccessLayer::IKeywordManager>& keywordManager,
                           boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger,
                           const boost::shared_ptr<shared::ILocation>& location,
                           const boost::shared_ptr<dateTime::ITimeZoneProvider>& timeZoneProvider,
                           const Settings& settings)
    : m_interpreters(std::move(interpreters)),
      m_rows(dataProvider->getRuleRequester()),
      m_eventLogger(std::move(eventLogger)),
      m_scriptServices{pluginGateway, dataProvider->getDeviceRequester(), keywordManager,
                       dataProvider->getRecipientRequester(),
                       boost::make_shared<script::CGeneralInfo>(location, *timeZoneProvider)},
      m_settings(settings) {
  m_interpreters->setOnScriptStoppedFct([this](int id, const std::string& error) { onRuleStopped(id, error); });
}

CRuleManager::~CRuleManager() {
  stop();
  m_interpreters->setOnScriptStoppedFct({});
}

void CRuleManager::start() {
  startRules(m_rows->getRules());
}

// All are asked before any is waited for, so that the time-outs of several stubborn rules don't add up.
void CRuleManager::stop() {
  std::map<int, CStartedRules::Run> runs;
  for (const int id : m_startedRules.close()) {
    if (const auto run = requestStop(id))
      runs.emplace(id, *run);
  }
  const auto deadline = steady_clock::now() + m_settings.ruleStopTimeout;
  for (const auto& [id, run] : runs) {
    if (!m_startedRules.waitForEnds({{id, run}}, deadline)) {
      VIRELO_LOG(error) << kUnableToStop << " #" << id;
      m_startedRules.remove(id);
    }
  }
}

std::vector<std::string> CRuleManager::getLoadedInterpreters() {
  return m_interpreters->getLoadedInterpreters();
}

database::IRuleRequester::Rules CRuleManager::getRules() const {
  return m_rows->getRules();
}

database::JsonPages CRuleManager::getRulesAsJson() const {
  return m_rows->getRulesAsJson();
}

boost::shared_ptr<database::entities::CRule> CRuleManager::getRule(int id) const {
  return m_rows->getRule(id);
}

int CRuleManager::createRule(const Row& rule, const std::string& code, bool startNow) {
  auto row = rule;
  row.id = addRow(rule);
  const Turn turn(m_startedRules, row.id());
  try {
    saveCode(row, code);
    if (startNow)
      startRule(turn);
  } catch (...) {
    removeRow(row, /*keepBackup*/ false);
    throw;
  }
  return row.id();
}

int CRuleManager::duplicateRule(int id, const std::string& newName) {
  return failingWithId("duplicate rule", id, [&] {
    const auto copy = getRule(id);
    copy->name = newName;
    copy->state = ERuleState::kStopped;
    return createRule(*copy, getRuleCode(id), /*startNow*/ false);
  });
}

void CRuleManager::updateRule(const Row& changes) {
  if (!changes.id.isDefined())
    throw CException("Update rule : rule ID was not provided");
  const Turn turn(m_startedRules, changes.id());
  const std::lock_guard lock(m_namesMutex);
  const auto move = scriptMoveFor(changes);
  if (move) {
    m_interpreters->deleteScriptFile(move->to, /*backup*/ true);  // what a rule that is long gone may have left
    fs::rename(move->from, move->to);
  }
  try {
    m_rows->updateRule(boost::make_shared<Row>(changes));
  } catch (...) {
    if (move)
      fs::rename(move->to, move->from);
    throw;
  }
}

void CRuleManager::deleteRule(int id) {
  failingWithId("delete rule", id, [&] {
    const Turn turn(m_startedRules, id);
    const auto row = getRule(id);
    stopRule(turn);
    removeRow(*row, /*keepBackup*/ true);
  });
}

std::string CRuleManager::getRuleCode(int id) const {
  const Turn turn(m_startedRules, id);
  try {
    const auto properties = propertiesOf(*getRule(id));
    return m_interpreters->getScriptContent(properties.interpreterName(), properties.scriptPath());
  } catch (const CEmptyResult& error) {
    VIRELO_LOG(error) << "Unable to get rule code : " << error.what();
    return {};
  }
}

std::string CRuleManager::getRuleTemplateCode(const std::string& interpreterName) const {
  return m_interpreters->getScriptTemplateContent(interpreterName);
}

void CRuleManager::updateRuleCode(int id, const std::string& code) {
  const Turn turn(m_startedRules, id);
  const auto row = getRule(id);
  const bool wasStarted = stopRule(turn);
  try {
    saveCode(*row, code);
  } catch (...) {
    if (wasStarted)
      startRule(turn);
    throw;
  }
  if (wasStarted)
    startRule(turn);
}

std::string CRuleManager::getRuleLog(int id) const {
  try {
    return m_interpreters->getScriptLogContent(id);
  } catch (const CInvalidParameter& error) {
    VIRELO_LOG(information) << "Unable to get rule log (maybe not yet created or cleared) : " << error.what();
    return {};
  }
}

void CRuleManager::deleteRuleLog(int id) {
  failingWithId("delete rule log", id, [&] { m_interpreters->purgeScriptLog(id); });
}

void CRuleManager::startRule(int id) {
  startRule(Turn(m_startedRules, id));
}

bool CRuleManager::stopRuleAsync(int id) {
  return requestStop(id).has_value();
}

void CRuleManager::stopRuleAndWaitForStopped(int id, const boost::posix_time::time_duration& timeout) {
  if (const auto run = requestStop(id))
    waitForStop(id, *run, std::chrono::milliseconds(timeout.total_milliseconds()));
}

void CRuleManager::startAllRulesMatchingInterpreter(const std::string& interpreterName) {
  startRules(m_rows->getRules(interpreterName));
}

void CRuleManager::stopAllRulesMatchingInterpreter(const std::string& interpreterName) {
  for (const auto& row : m_rows->getRules(interpreterName))
    stopRule(Turn(m_startedRules, row->id()));
  m_interpreters->unloadInterpreter(interpreterName);
}

void CRuleManager::deleteAllRulesMatchingInterpreter(const std::string& interpreterName) {
  for (const auto& row : m_rows->getRules(interpreterName))
    deleteRule(row->id());
  m_interpreters->unloadInterpreter(interpreterName);
}

script::CProperties CRuleManager::propertiesOf(const Row& row) const {
  return {row, m_interpreters->getScriptsFolder()};
}

void CRuleManager::checkNameIsFree(const Row& row) const {
  for (const auto& other : m_rows->getRules()) {
    if (!other->model().empty() && other->name() == row.name())
      throw CRuleException("Another rule with a model is named '" + row.name() + "'");
  }
}

std::optional<CRuleManager::ScriptMove> CRuleManager::scriptMoveFor(const Row& changes) const {
  Row before;
  try {
    before = *getRule(changes.id());
  } catch (const CEmptyResult&) {
    return std::nullopt;  // the update itself will say so
  }
  auto after = before;
  if (changes.name.isDefined())
    after.name = changes.name;
  if (changes.interpreter.isDefined())
    after.interpreter = changes.interpreter;

  const auto target = propertiesOf(after);
  if (!target.isModel() || after.name() == before.name())
    return std::nullopt;
  checkNameIsFree(after);
  const auto source = propertiesOf(before).scriptPath();
  if (!fs::exists(source))
    return std::nullopt;
  return ScriptMove{source, target.scriptPath()};
}

int CRuleManager::addRow(const Row& row) {
  const std::lock_guard lock(m_namesMutex);
  if (propertiesOf(row).isModel())
    checkNameIsFree(row);
  return m_rows->addRule(boost::make_shared<Row>(row));
}

// Once the row is gone the rule is: a script that can't be put away, or whose path is unsafe, stays where it is.
void CRuleManager::removeRow(const Row& row, bool keepBackup) {
  const std::lock_guard lock(m_namesMutex);
  m_rows->deleteRule(row.id());
  try {
    m_interpreters->deleteScriptFile(propertiesOf(row).scriptPath(), keepBackup);
  } catch (const std::exception& error) {
    VIRELO_LOG(warning) << "Unable to remove the script of rule #" << row.id() << " : " << error.what();
  }
}

void CRuleManager::saveCode(const Row& row, const std::string& code) {
  const auto properties = propertiesOf(row);
  m_interpreters->updateScriptFile(properties.interpreterName(), properties.scriptPath(), code);
}

void CRuleManager::startRules(const database::IRuleRequester::Rules& rules) {
  bool allStarted = true;
  for (const auto& row : rules) {
    const Turn turn(m_startedRules, row->id());
    try {
      if (row->autoStart() && (row->state() != ERuleState::kError || endedWithItsInterpreter(*row)))
        startRule(turn);
      else if (row->state() == ERuleState::kRunning && !m_startedRules.find(row->id()))
        recordRuleStopped(row->id());
    } catch (const CRuleException&) {
      VIRELO_LOG(error) << "Unable to start rule " << row->name() << ", skipped";
      allStarted = false;
    }
  }
  if (!allStarted)
    VIRELO_LOG(error) << "One or more automation rules failed to start, check automation rules page for details";
}

void CRuleManager::startRule(const Turn& turn) {
  const int id = turn.id();
  if (m_startedRules.find(id))
    return;
  try {
    launch(id);
  } catch (...) {
    const auto failure = startFailure(id);
    m_startedRules.remove(id);
    recordRuleStopped(id, failure);
    throw CRuleException(failure);
  }
}

// The rule counts as started before its script is, whose end may be reported at once.
void CRuleManager::launch(int id) {
  const auto row = getRule(id);
  recordRuleStarted(id);
  VIRELO_LOG(information) << "Start rule #" << id;
  const auto rule = boost::make_shared<CRule>(*row, *m_interpreters, m_scriptServices);
  if (!m_startedRules.add(id, rule))
    throw CRuleException("the server is stopping");
  rule->start();
}

bool CRuleManager::stopRule(const Turn& turn) {
  const auto run = askToStop(m_startedRules, turn.id());
  if (run)
    waitForStop(turn.id(), *run, m_settings.ruleStopTimeout);
  return run.has_value();
}

// The turn keeps the request from overtaking a start that is under way.
std::optional<CStartedRules::Run> CRuleManager::requestStop(int id) {
  const Turn turn(m_startedRules, id);
  return askToStop(m_startedRules, id);
}

void CRuleManager::waitForStop(int id, CStartedRules::Run run, std::chrono::milliseconds timeout) {
  if (!m_startedRules.waitForEnds({{id, run}}, steady_clock::now() + timeout))
    throw CRuleException(kUnableToStop);
}

void CRuleManager::recordRuleStarted(int id) {
  const auto changes = boost::make_shared<Row>();
  changes->id = id;
  changes->state = ERuleState::kRunning;
  changes->startDate = shared::currentTime::Provider().now();
  changes->errorMessage = "";
  m_rows->updateRule(changes);
}

// While the server stops, rows stay "Running", so that its next start knows what ran.
void CRuleManager::recordRuleStopped(int id, const std::string& error) {
  if (m_startedRules.isClosed())
    return;
  const bool failed = !error.empty();
  const auto changes = boost::make_shared<Row>();
  changes->id = id;
  changes->state = failed ? ERuleState::kError : ERuleState::kStopped;
  changes->stopDate = shared::currentTime::Provider().now();
  if (failed) {
    VIRELO_LOG(error) << error;
    changes->errorMessage = error;
  }
  try {
    m_rows->updateRule(changes);
    if (failed)
      m_eventLogger->addEvent(database::entities::ESystemEventCode::kRuleFailed, getRule(id)->name(), error);
  } catch (const std::exception& failure) {
    VIRELO_LOG(error) << "Unable to record the stop of rule #" << id << " : " << describe(failure);
  }
}

void CRuleManager::onRuleStopped(int id, const std::string& error) {
  m_startedRules.remove(id, std::nullopt, [&] { recordRuleStopped(id, error); });
}

}  // namespace automation
