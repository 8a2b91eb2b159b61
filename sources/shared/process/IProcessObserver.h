#pragma once

#include <string>

namespace shared::process {

/// Called on a thread that belongs to the child's CProcess, perhaps before its constructor has returned.
class IProcessObserver {
public:
  virtual ~IProcessObserver() = default;

  virtual void onStart() = 0;

  /// The child has ended and all its output is logged. The code is its exit status, 72 when the program could not be
  /// run, 128 + the signal that ended it, or 0 when kill() did.
  virtual void onFinish(int returnCode, const std::string& error) = 0;
};

}  // namespace shared::process
