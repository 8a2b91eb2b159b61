/*
 * Works out a rule's script folder and refuses names unfit for a path.
 */
#include "server/automation/script/Properties.h"

#include "server/automation/RuleException.h"
#include "server/automation/interpreter/IManager.h"
#include "shared/Text.h"

namespace automation::script {

// The path is built before the checks, but a throw leaves no object to use it. It reads m_isModel,
// which must therefore stay declared before it. Rule 7 without a model gets "locals/rule_7".
CProperties::CProperties(const database::entities::CRule& rule, const boost::filesystem::path& scriptsFolder)
    : m_interpreterName(rule.interpreter()),
      m_isModel(!rule.model().empty()),
      m_scriptPath(m_isModel ? scriptsFolder / "templates" / rule.name()
                             : scriptsFolder / "locals" / ("rule_" + std::to_string(rule.id()))) {
  if (!shared::isPlainName(rule.interpreter()))
    throw CRuleException("Invalid interpreter name '" + rule.interpreter() + "'");
  if (m_isModel &&
      (!shared::isPlainName(rule.name()) || shared::endsWith(rule.name(), interpreter::IManager::kBackupEnding)))
    throw CRuleException("Invalid name '" + rule.name() + "' for a rule with a model");
}

}  // namespace automation::script
