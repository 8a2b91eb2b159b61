#pragma once

#include <string>

namespace shared::process {

/// A child process, killed when this object is destroyed. Any thread may call.
class IProcess {
public:
  virtual ~IProcess() = default;

  /// Ends the child if it still runs, and waits until the observer's onFinish has returned: hold no lock that it takes.
  virtual void kill() = 0;
  /// What the observer was told; 0 until then.
  virtual int getReturnCode() const = 0;
  /// The last 64 KiB of the child's standard error, its lines joined without a separator.
  virtual std::string getError() const = 0;
};

}  // namespace shared::process
