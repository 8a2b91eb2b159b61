#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <boost/enable_shared_from_this.hpp>

namespace shared {

/// The base of a component that owns one named thread. A stop request interrupts the thread: its next wait on an event
/// handler or for an HTTP answer throws boost::thread_interrupted, which is no std::exception and ends it quietly.
///
/// The destructor of a subclass calls stopAndJoin(), since doWork uses members that are gone by the time ours runs.
class CThreadBase : public boost::enable_shared_from_this<CThreadBase> {
public:
  /// An exception that leaves doWork is logged; with `rethrowExceptions` it then ends the process.
  explicit CThreadBase(std::string threadName, bool rethrowExceptions = false,
                       std::chrono::milliseconds stopTimeout = std::chrono::seconds(100));
  virtual ~CThreadBase();
  CThreadBase(const CThreadBase&) = delete;
  CThreadBase& operator=(const CThreadBase&) = delete;

  virtual void start();
  virtual void requestToStop();

  /// Requests the stop and waits for it until the stop time-out. A thread that overruns it is reported and runs on; if
  /// this object is held by shared pointers, the thread then keeps it alive, so that dropping it does not block.
  virtual void stop();

  /// Whether the thread has ended. With 0 seconds it waits without limit, and withdraws the stop request.
  virtual bool waitForStop(int seconds = 0);

  bool isStopping() const { return m_stopRequested; }

protected:
  virtual void doWork() = 0;

  /// Like stop(), but returns only when the thread no longer uses this object.
  void stopAndJoin();

private:
  class CStartedThread;

  std::shared_ptr<CStartedThread> startedThread() const;
  void doWorkInternal();

  const std::string m_threadName;
  const bool m_rethrowExceptions;
  const std::chrono::milliseconds m_stopTimeout;
  std::atomic<bool> m_stopRequested{false};
  mutable std::mutex m_mutex;                // guards m_thread
  std::shared_ptr<CStartedThread> m_thread;  // null before the start and after the stop
};

}  // namespace shared
