#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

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

  /// Where an idle thread waits for the job that is given to it alone, so that a job wakes one thread and no other
  /// waits for the mutex of all.
  struct Slot {
    std::mutex mutex;  // guards what follows
    std::condition_variable given;
    Job job;
    bool stops = false;
  };

  void work(Threads::iterator self);

  /// The thread's next job, or none once it is to end.
  Job next(Slot& slot);

  const std::size_t m_maximum;
  std::mutex m_mutex;               // guards all that follows
  std::condition_variable m_ended;  // a thread
  std::deque<Job> m_jobs;           // only while no thread is idle
  std::vector<Slot*> m_idle;        // the last to become idle is given the next job, as its memory is the warmest
  Threads m_threads;
  std::list<std::thread> m_joinable;  // joined by the next to end, or by stop
  bool m_isStopping = false;
};

}  // namespace web::edge
