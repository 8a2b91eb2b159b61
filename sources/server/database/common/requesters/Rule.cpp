/*
 * Stores rules in the kRule table and reads them back in id order, as records or as pages of JSON.
 * The table object is given no floor: this class holds the floor and asks it by hand, before each
 * add and before an update that defines certain fields. An update that carries run state alone
 * thus goes through when room is short.
 */
#include "server/database/IRuleRequester.h"
#include "server/database/common/SpaceFloor.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using tables::kRule;

class CRuleRequester : public IRuleRequester {
public:
  // The rule's own state is recorded whatever the room left: only what a client writes is refused below the floor.
  CRuleRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor)
      : m_rules(engine, kRule), m_floor(std::move(floor)) {}

  Rules getRules() const override { return m_rules.list({}, kRule.id); }

  JsonPages getRulesAsJson() const override { return m_rules.listAsJsonPages({}, {}, kRule.id); }

  Rules getRules(const std::string& interpreterName) const override {
    return m_rules.list({{kRule.interpreter, interpreterName}}, kRule.id);
  }

  boost::shared_ptr<entities::CRule> getRule(int ruleId) const override {
    return m_rules.get({{kRule.id, ruleId}}, "Rule Id ", ruleId, " not found in database");
  }

  int addRule(const boost::shared_ptr<const entities::CRule>& rule) override {
    // Comes before the insert, since m_rules has no floor of its own and would not ask.
    requireRoom();
    // The nine columns of the row are always named, while the error message and the two dates join
    // only if defined: a rule with just a start date makes a row of ten columns.
    return m_rules.insert({{kRule.name, rule->name()},
                           {kRule.description, rule->description()},
                           {kRule.interpreter, rule->interpreter()},
                           {kRule.editor, rule->editor()},
                           {kRule.model, rule->model()},
                           {kRule.content, rule->content()},
                           {kRule.configuration, rule->configuration()},
                           {kRule.autoStart, rule->autoStart()},
                           {kRule.state, rule->state()}},
                          {{kRule.errorMessage, rule->errorMessage},
                           {kRule.startDate, rule->startDate},
                           {kRule.stopDate, rule->stopDate}});
  }

  void updateRule(const boost::shared_ptr<const entities::CRule>& rule) override {
    // One defined field of this list is enough to have the whole update checked. Below the floor,
    // state with startDate is written, while state with name is refused and nothing of it is
    // stored.
    if (rule->name.isDefined() || rule->description.isDefined() || rule->interpreter.isDefined() ||
        rule->editor.isDefined() || rule->model.isDefined() || rule->content.isDefined() ||
        rule->configuration.isDefined())
      requireRoom();
    // A missing id throws in requireId() before any statement. When the id matches no row, the
    // text is that of the first defined field in this order: for state and stopDate, "Failed to
    // update state flag field".
    m_rules.updateDefined({{kRule.name, rule->name, "Failed to update name"},
                           {kRule.description, rule->description, "Failed to update description"},
                           {kRule.interpreter, rule->interpreter, "Failed to update interpreter"},
                           {kRule.editor, rule->editor, "Failed to update editor"},
                           {kRule.content, rule->content, "Failed to update content field"},
                           {kRule.configuration, rule->configuration, "Failed to update Configuration field"},
                           {kRule.autoStart, rule->autoStart, "Failed to update autoStart flag field"},
                           {kRule.state, rule->state, "Failed to update state flag field"},
                           {kRule.errorMessage, rule->errorMessage, "Failed to update error message field"},
                           {kRule.startDate, rule->startDate, "Failed to update start date field"},
                           {kRule.stopDate, rule->stopDate, "Failed to update stop date field"}},
                          {{kRule.id, requireId(rule->id)}});
  }

  // Asks for no room, so rules can be deleted below the floor; an id that matches none throws
  // CEmptyResult.
  void deleteRule(int ruleId) override { requireChange(m_rules.remove({{kRule.id, ruleId}})); }

private:
  void requireRoom() const {
    // The floor is optional: without one, no write is refused here.
    if (m_floor)
      m_floor->requireRoom();
  }

  const CEntityTable<entities::CRule> m_rules;
  const boost::shared_ptr<CSpaceFloor> m_floor;
};

}  // namespace

boost::shared_ptr<IRuleRequester> makeRuleRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CRuleRequester>(engine, std::move(floor));
}

}  // namespace database::common::requesters
