#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "shared/NamedThread.h"

namespace shared::process {

/// Asks the application to stop and says whether it has ended in time. It may run on several threads at once.
using StopCallback = std::function<bool()>;

class IApplicationStopHandler {
public:
  virtual ~IApplicationStopHandler() = default;

  virtual void setApplicationStopHandler(StopCallback onStopRequested) = 0;
};

/// Runs the callback on a thread of its own for each SIGINT, SIGTERM and SIGHUP (a closed terminal, a log rotator) and
/// each CSoftwareStop, and reports a SIGSEGV before ending the process with code 1. There is one at a time; after it,
/// the three signals and CSoftwareStop have no effect.
///
/// Its end waits for the callbacks under way: whoever owns it releases their wait for the application's end first.
class CApplicationStopHandler : public IApplicationStopHandler {
public:
  CApplicationStopHandler() = default;
  ~CApplicationStopHandler() override;

  /// With an empty callback, the three signals are ignored.
  void setApplicationStopHandler(StopCallback onStopRequested) override;

private:
  struct Request {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> isOver;
  };

  void dispatchSignals(const CStopRequest& stop);
  /// Joins the requests that are over; on the dispatcher's thread, which alone touches m_requests while it runs.
  void forgetEndedRequests();

  std::vector<Request> m_requests;
  std::optional<CNamedThread> m_dispatcher;  // the only one that touches m_requests while it runs
};

}  // namespace shared::process
