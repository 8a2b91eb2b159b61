#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace web::edge {

/// Threads that run jobs in the order given: as many as the jobs need, up to the maximum, and those that have had
/// nothing to do for a while end. Any thread may give a job.
class CWorkers {
public:
  using Job = std::function<void()>;

  explicit CWorkers(std::size_t maximum);
  ~CWorkers();
  CWorkers(const CWorkers&) = delete;
  CWorkers& operator=(const CWorkers&) = delete;

  /// The job must not throw. Once stopped, it is dropped.
  void submit(Job job);

  /// Drops the jobs that wait, and returns once those under way have ended.
  void stop();

private:
  using Threads = std::list<std::thread>;

  void work(Threads::iterator self);

  const std::size_t m_maximum;
  std::mutex m_mutex;  // guards all that follows
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  Threads m_threads;
  std::list<std::thread> m_ended;  // joined by the next to end, or by stop
  std::size_t m_idle = 0;
  bool m_isStopping = false;
};

}  // namespace web::edge
