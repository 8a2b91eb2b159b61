#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <Poco/AutoPtr.h>
#include <Poco/RefCountedObject.h>

namespace database::common {

/// A task of the database's timer (CTimerTasks), whose run can be cut short, so that the server's stop need not wait
/// for it.
class CStoppableTask : public Poco::RefCountedObject {
public:
  /// On the timer's thread, one run at a time; a failure is the task's to log.
  virtual void run() = 0;

  /// Ends the run under way, and any later one, at its next step. Any thread may call.
  void stop() {
    const std::lock_guard lock(m_mutex);
    m_isStopped = true;
    m_stopped.notify_all();
  }

protected:
  bool isStopped() const {
    const std::lock_guard lock(m_mutex);
    return m_isStopped;
  }

  void sleepUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    m_stopped.wait_for(lock, duration, [this] { return m_isStopped; });
  }

private:
  mutable std::mutex m_mutex;  // guards m_isStopped
  std::condition_variable m_stopped;
  bool m_isStopped = false;
};

}  // namespace database::common
