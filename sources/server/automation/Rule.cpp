#include "server/automation/Rule.h"

#include "server/automation/RuleException.h"
#include "server/automation/interpreter/IInstance.h"
#include "server/automation/script/IpcAdapter.h"
#include "server/automation/script/VScriptApiImplementation.h"

namespace automation {

CRule::CRule(const database::entities::CRule& row, interpreter::IManager& interpreters,
             const script::Services& services)
    : m_id(row.id()),
      m_properties(row, interpreters.getScriptsFolder()),
      m_logFile(interpreters.getScriptLogFilename(m_id)),
      m_interpreter(interpreters.getAvailableInterpreterInstance(m_properties.interpreterName())),
      m_adapter(std::make_unique<script::CIpcAdapter>(boost::make_shared<script::CVScriptApiImplementation>(services),
                                                      m_id)) {}

CRule::~CRule() = default;

void CRule::start() const {
  const auto interpreter = m_interpreter.lock();
  if (!interpreter)
    throw CRuleException("Interpreter " + m_properties.interpreterName() + " not found");
  interpreter->startScript(m_id, m_properties.scriptPath(), m_adapter->id(), m_logFile);
}

void CRule::requestStop() const {
  if (const auto interpreter = m_interpreter.lock())
    interpreter->stopScript(m_id);
}

}  // namespace automation
