/*
 * Serves the "automation" routes by turning each request into calls on the rule manager and
 * wrapping what it returns as an answer. The handlers that create, duplicate, update, start or
 * stop a rule then read it back from the manager, so the client gets the stored state rather than
 * an echo of its own request. No handler catches an exception: it leaves the handler, and the
 * texts given in configureDispatcher decide how it is worded. Whatever stores code first reserves
 * room on the scripts' disk and keeps that reservation until the manager has finished.
 */
#include "server/web/rest/service/AutomationRule.h"

#include "server/automation/IRuleManager.h"
#include "server/automation/RuleException.h"
#include "server/database/common/SpaceFloor.h"
#include "server/web/rest/Routes.h"

namespace web::rest::service {

using database::entities::CRule;
using shared::CDataContainer;

namespace {

constexpr auto kIdNotModifiable = "Rule Id is not modifiable";

// The words are those of the path, the service's own name included: automation/rule/12/code gives
// "automation", "rule", "12", "code", so the id is the third.
int ruleId(const Words& words) {
  return toId(words[2]);
}

// Binds the text to CRuleException, which is also what the handlers here throw to refuse a
// request. The texts end in " : " because the exception's own message follows them.
Rewording failTo(const char* text) {
  return prefix<CRuleException>(text);
}

}  // namespace

CAutomationRule::CAutomationRule(boost::shared_ptr<automation::IRuleManager> ruleManager,
                                 boost::shared_ptr<database::common::CSpaceFloor> scriptsFloor)
    : m_rules(std::move(ruleManager)), m_scriptsFloor(std::move(scriptsFloor)) {}

// Without a floor the reservation is an empty one, so callers need not tell the two cases apart.
// They must keep the result in a named variable: a discarded one would end at once, before the
// code is written.
database::common::CReservation CAutomationRule::requireRoomFor(const std::string& code) const {
  return m_scriptsFloor ? m_scriptsFloor->requireRoomFor(code.size()) : database::common::CReservation();
}

void CAutomationRule::configureDispatcher(CRestDispatcher& dispatcher) {
  constexpr auto kInRetrieving = "unknown exception in retrieving the rule";
  constexpr auto kInUpdating = "unknown exception in updating a rule";
  const auto failToUpdate = failTo("Fail to update rule : ");

  Routes routes(dispatcher, *this, "automation");
  routes.get("interpreter", &CAutomationRule::getAvailableInterpreters);
  routes.get("rule/*/codeTemplate", &CAutomationRule::getRuleCodeTemplate, failTo("Fail to retrieve rule code : "),
             kInRetrieving);
  routes.get("rule", &CAutomationRule::getAllRules);
  routes.post("rule", &CAutomationRule::createRule, failTo("Fail to create rule : "),
              "unknown exception in creating a new rule");
  routes.remove("rule/*", &CAutomationRule::deleteRule, "unknown exception in deleting a rule");
  routes.get("rule/*", &CAutomationRule::getRule, kInRetrieving);
  routes.get("rule/*/code", &CAutomationRule::getRuleCode, kInRetrieving);
  routes.get("rule/*/log", &CAutomationRule::getRuleLog, kInRetrieving);
  routes.remove("rule/*/log", &CAutomationRule::deleteRuleLog, "unknown exception in deleting the rule log");
  // Start and stop are GET routes although they change the rule's state.
  routes.get("rule/*/start", &CAutomationRule::startRule, failTo("Fail to start rule : "),
             "unknown exception in starting the rule");
  routes.get("rule/*/stop", &CAutomationRule::stopRule, failTo("Fail to stop rule : "),
             "unknown exception in stopping the rule");
  routes.put("rule/*", &CAutomationRule::updateRule, failToUpdate, kInUpdating);
  routes.put("rule/*/duplicate", &CAutomationRule::duplicateRule, failTo("Fail to duplicate rule : "),
             "unknown exception in duplicating a rule");
  routes.put("rule/*/code", &CAutomationRule::updateRuleCode, failToUpdate, kInUpdating);
}

Answer CAutomationRule::getAvailableInterpreters() const {
  return generateSuccess("interpreters", m_rules->getLoadedInterpreters());
}

Answer CAutomationRule::getRuleCodeTemplate(const Words& words) const {
  // Here the star stands for an interpreter's name rather than a rule's id, so ruleId must not be
  // used.
  const auto& interpreterName = words[2];
  return generateSuccess("code", m_rules->getRuleTemplateCode(interpreterName));
}

Answer CAutomationRule::getAllRules() const {
  return generateSuccessJson("rules", m_rules->getRulesAsJson());
}

Answer CAutomationRule::getRule(const Words& words) const {
  return generateSuccess(m_rules->getRule(ruleId(words)));
}

// The code is a member beside the rule's own fields in one JSON object, hence the two reads of the
// same content. The new rule is started at once.
Answer CAutomationRule::createRule(const Words&, const std::string& body) const {
  const CDataContainer content(body);
  const auto rule = content.get<CRule>();
  const auto code = content.get<std::string>("code");
  const auto room = requireRoomFor(code);
  const int id = m_rules->createRule(rule, code, /*startNow*/ true);
  return generateSuccess(m_rules->getRule(id));
}

Answer CAutomationRule::duplicateRule(const Words& words, const std::string& body) const {
  const CDataContainer content(body);
  // A missing name and an empty one are told apart by their messages, and both are refused before
  // room is reserved or anything is copied.
  if (!content.containsValue("name"))
    throw CRuleException("No name provided for the rule copy");
  const auto name = content.get<std::string>("name");
  if (name.empty())
    throw CRuleException("empty name provided for the rule copy");
  // The request brings no code, so the room asked for is the size of the original rule's code.
  const auto room = requireRoomFor(m_rules->getRuleCode(ruleId(words)));
  return generateSuccess(m_rules->getRule(m_rules->duplicateRule(ruleId(words), name)));
}

Answer CAutomationRule::updateRule(const Words& words, const std::string& body) const {
  const int id = ruleId(words);
  auto changes = parseBody<CRule>(body);
  // The body may repeat the id of the path but not change it: for rule/7, an id of 7 passes and an
  // id of 8 is refused.
  if (changes.id.isDefined() && changes.id() != id)
    throw CRuleException(kIdNotModifiable);
  // A body without an id takes the one of the path, which tells the manager which rule to change.
  changes.id = id;
  m_rules->updateRule(changes);
  return getRule(words);
}

Answer CAutomationRule::deleteRule(const Words& words) const {
  m_rules->deleteRule(ruleId(words));
  return generateSuccess();
}

Answer CAutomationRule::getRuleCode(const Words& words) const {
  return generateSuccess("code", m_rules->getRuleCode(ruleId(words)));
}

Answer CAutomationRule::updateRuleCode(const Words& words, const std::string& body) const {
  const int id = ruleId(words);
  const CDataContainer content(body);
  // Stricter than updateRule: an id in the body is refused even when it equals the one in the
  // path.
  if (content.get<CRule>().id.isDefined())
    throw CRuleException(kIdNotModifiable);
  const auto code = content.get<std::string>("code");
  if (code.empty())
    throw CRuleException("No code provided for the rule");
  const auto room = requireRoomFor(code);
  m_rules->updateRuleCode(id, code);
  return getRuleCode(words);
}

Answer CAutomationRule::getRuleLog(const Words& words) const {
  return generateSuccess("log", m_rules->getRuleLog(ruleId(words)));
}

Answer CAutomationRule::deleteRuleLog(const Words& words) const {
  m_rules->deleteRuleLog(ruleId(words));
  return generateSuccess();
}

Answer CAutomationRule::startRule(const Words& words) const {
  m_rules->startRule(ruleId(words));
  return getRule(words);
}

Answer CAutomationRule::stopRule(const Words& words) const {
  // The request is held while the manager waits for the rule to stop, with a limit of 20 seconds,
  // so that the rule read back next shows the outcome.
  m_rules->stopRuleAndWaitForStopped(ruleId(words), boost::posix_time::seconds(20));
  return getRule(words);
}

}  // namespace web::rest::service
