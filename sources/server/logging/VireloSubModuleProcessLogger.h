#pragma once

#include <string>

#include "shared/process/IExternalProcessLogger.h"

namespace logging {

/// Puts a child's output into the server's log, with the child's name in the thread column. On the standard output,
/// "[Warning] text" chooses the level; the standard error is always an error.
class CVireloSubModuleProcessLogger : public shared::process::IExternalProcessLogger {
public:
  explicit CVireloSubModuleProcessLogger(std::string loggerName) : m_loggerName(std::move(loggerName)) {}

  void init() override;
  /// Throws CNotImplemented: the child has no file of its own here.
  void purgeLogFile() override;
  void information(const std::string& line) override;
  void error(const std::string& line) override;

private:
  const std::string m_loggerName;
};

}  // namespace logging
