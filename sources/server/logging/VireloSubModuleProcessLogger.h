#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/process/IExternalProcessLogger.h"

namespace logging {

/// Puts a child's output into the server's log, with the child's name in the thread column. On the standard output,
/// "[Warning] text" chooses the level; the standard error is always an error. A child writes at most
/// CRefusalLog::kChildBytes of lines a minute, and the rest are counted by CRefusalLog. Lines for which the log has no
/// room left (CChildLinesRoom) are dropped, and the next line that has room, or the end of the output, says how many.
class CVireloSubModuleProcessLogger : public shared::process::IExternalProcessLogger {
public:
  explicit CVireloSubModuleProcessLogger(std::string loggerName) : m_loggerName(std::move(loggerName)) {}
  ~CVireloSubModuleProcessLogger() override;
  CVireloSubModuleProcessLogger(const CVireloSubModuleProcessLogger&) = delete;
  CVireloSubModuleProcessLogger& operator=(const CVireloSubModuleProcessLogger&) = delete;

  void init() override;
  /// Throws CNotImplemented: the child has no file of its own here.
  void purgeLogFile() override;
  void information(const std::string& line) override;
  void error(const std::string& line) override;

private:
  bool hasRoomFor(std::string_view line);

  const std::string m_loggerName;
  std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace logging
