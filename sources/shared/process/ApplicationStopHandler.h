#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace shared::process {

/// Asks the application to stop and says whether it has ended in time. It may run on several threads at once, and
/// after the stop handler is gone: it must own what it uses.
using StopCallback = std::function<bool()>;

class IApplicationStopHandler {
public:
  virtual ~IApplicationStopHandler() = default;

  virtual void setApplicationStopHandler(StopCallback onStopRequested) = 0;
};

/// Runs the callback on a new thread for each SIGINT, SIGTERM and SIGHUP (a closed terminal, a log rotator), and
/// reports a SIGSEGV before ending the process with code 1. There is one at a time; after it, the three signals have no
/// effect.
class CApplicationStopHandler : public IApplicationStopHandler {
public:
  CApplicationStopHandler() = default;
  ~CApplicationStopHandler() override;

  /// CSoftwareStop gets the callback too. With an empty one, the three signals are ignored.
  void setApplicationStopHandler(StopCallback onStopRequested) override;

private:
  void dispatchSignals();

  std::atomic<bool> m_ending{false};
  std::thread m_dispatcher;
};

}  // namespace shared::process
