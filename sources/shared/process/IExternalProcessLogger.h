#pragma once

#include <string>

namespace shared::process {

/// Takes the output of a child, line by line, on a thread that belongs to the child's CProcess.
class IExternalProcessLogger {
public:
  virtual ~IExternalProcessLogger() = default;

  /// Called first on each of the child's threads: on the one that reads the output, before the first line, and on the
  /// one that tells the observer of the start and the end, so that both can name themselves after the child.
  virtual void init() = 0;
  virtual void purgeLogFile() = 0;
  /// A line of the standard output.
  virtual void information(const std::string& line) = 0;
  /// A line of the standard error.
  virtual void error(const std::string& line) = 0;
};

}  // namespace shared::process
