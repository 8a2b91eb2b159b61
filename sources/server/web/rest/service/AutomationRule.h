#pragma once

#include "server/web/rest/service/IRestService.h"

namespace automation {
class IRuleManager;
}
namespace database::common {
class CReservation;
class CSpaceFloor;
}  // namespace database::common

namespace web::rest::service {

/// The rules and their interpreters. No route is transactional: the rule manager waits for interpreters, which need the
/// database meanwhile, and undoes a failed change itself.
class CAutomationRule : public IRestService {
public:
  /// With a floor of the scripts' disk, a rule's code is refused when it would leave less than it.
  explicit CAutomationRule(boost::shared_ptr<automation::IRuleManager> ruleManager,
                           boost::shared_ptr<database::common::CSpaceFloor> scriptsFloor = {});

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getAvailableInterpreters() const;
  Answer getRuleCodeTemplate(const Words& words) const;

  Answer getAllRules() const;
  Answer getRule(const Words& words) const;
  Answer createRule(const Words& words, const std::string& body) const;
  Answer duplicateRule(const Words& words, const std::string& body) const;
  Answer updateRule(const Words& words, const std::string& body) const;
  Answer deleteRule(const Words& words) const;

  Answer getRuleCode(const Words& words) const;
  Answer updateRuleCode(const Words& words, const std::string& body) const;
  Answer getRuleLog(const Words& words) const;
  Answer deleteRuleLog(const Words& words) const;

  Answer startRule(const Words& words) const;
  Answer stopRule(const Words& words) const;

  /// The room for the code, held until the reservation ends.
  database::common::CReservation requireRoomFor(const std::string& code) const;

  const boost::shared_ptr<automation::IRuleManager> m_rules;
  const boost::shared_ptr<database::common::CSpaceFloor> m_scriptsFloor;
};

}  // namespace web::rest::service
