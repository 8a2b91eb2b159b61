#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "server/IPathProvider.h"
#include "shared/event/EventHandler.h"

/// Creates, starts, stops and releases every service of the server. It expects the startup options and the running
/// information in the service locator.
class CSupervisor {
public:
  /// endedByItself is called on the supervisor's thread when a failed start has been recorded and what it had started
  /// is stopped, so that the process can end without waiting for a stop request; started, when every service runs.
  CSupervisor(boost::shared_ptr<const IPathProvider> pathProvider, std::function<void()> endedByItself,
              std::function<void()> started = {})
      : m_pathProvider(std::move(pathProvider)),
        m_endedByItself(std::move(endedByItself)),
        m_started(std::move(started)) {}

  /// Returns after a stop request or a failure; either way, what was started has been stopped.
  void run();

  /// Any thread may call, at any time: a start that is under way is finished first.
  void requestToStop();

  /// To be read once run() has returned.
  bool hasFailed() const { return m_failed; }
  /// The text of the first failure, as it was logged.
  const std::string& failure() const { return m_failure; }

private:
  class CServices;

  /// Runs the step; a failure is logged and recorded. In a stop that was asked for, a database that is gone or refuses
  /// to write (a full disk) fails no step: it is told as a warning, and the stop goes on.
  void attempt(const CServices& services, const std::function<void()>& step, bool isStopAsked = false);
  /// For the exception under way.
  void fail(const CServices& services);

  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const std::function<void()> m_endedByItself;
  const std::function<void()> m_started;
  shared::event::CEventHandler m_eventHandler;
  bool m_isStarting = true;
  std::atomic<bool> m_isStopAsked{false};  // set by any thread, read by the start
  bool m_failed = false;
  std::string m_failure;
};
