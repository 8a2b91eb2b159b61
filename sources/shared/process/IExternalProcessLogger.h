#pragma once

#include <string>

namespace shared::process {

/// Takes the output of a child, line by line, on a thread that belongs to the child's CProcess.
class IExternalProcessLogger {
public:
  virtual ~IExternalProcessLogger() = default;

  /// Called on that thread before the first line.
  virtual void init() = 0;
  virtual void purgeLogFile() = 0;
  /// A line of the standard output.
  virtual void information(const std::string& line) = 0;
  /// A line of the standard error.
  virtual void error(const std::string& line) = 0;
};

}  // namespace shared::process
