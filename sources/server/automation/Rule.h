#pragma once

#include <memory>

#include <boost/weak_ptr.hpp>

#include "server/automation/interpreter/IManager.h"
#include "server/automation/script/Properties.h"
#include "server/automation/script/Services.h"

namespace automation {

namespace script {
class CIpcAdapter;
}

/// One run of a rule: the server's side of its script. Any thread may call. Destroying it sends nothing.
class CRule {
public:
  /// Finds the interpreter and makes the script's queues; throws when either fails.
  CRule(const database::entities::CRule& row, interpreter::IManager& interpreters, const script::Services& services);
  ~CRule();

  /// Unless this throws, the interpreter manager will report the script's end, perhaps before this returns.
  void start() const;
  void requestStop() const;

private:
  const int m_id;
  const script::CProperties m_properties;
  const boost::filesystem::path m_logFile;
  // Weak, because a rule is released on its interpreter's thread, which must not release the interpreter.
  const boost::weak_ptr<interpreter::IInstance> m_interpreter;
  const std::unique_ptr<script::CIpcAdapter> m_adapter;
};

}  // namespace automation
