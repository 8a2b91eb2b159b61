/*
 * Gives an interpreter's adapter what it needs from the server: the interpreter's information, and
 * a way to report that a script has ended, which is logged and passed to a callback.
 */
#pragma once

#include <utility>

#include "server/automation/interpreter/IManager.h"
#include "shared/Log.h"
#include "shared/script/vInterpreterApi/IVInterpreterApi.h"

namespace automation::interpreter {

class CVInterpreterApiImplementation : public shared::script::vInterpreterApi::IVInterpreterApi {
public:
  CVInterpreterApiImplementation(InformationPointer information, ScriptStoppedFunction onScriptStopped)
      : m_information(std::move(information)), m_onScriptStopped(std::move(onScriptStopped)) {}

  void notifyScriptStopped(int scriptInstanceId, const std::string& error) override {
    VIRELO_LOG(information) << "Rule #" << scriptInstanceId << " (interpreter " << m_information->getName()
                            << ") stopped";
    // Runs on the reporting thread and without a check, so the constructor must be given a
    // callable function.
    m_onScriptStopped(scriptInstanceId, error);
  }

  InformationPointer getInformation() const override { return m_information; }

private:
  const InformationPointer m_information;
  const ScriptStoppedFunction m_onScriptStopped;
};

}  // namespace automation::interpreter
