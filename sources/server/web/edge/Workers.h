#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace shared {
class CNamedThread;
}

namespace web::edge {

/// Threads that run jobs in the order given: as many as the jobs need, up to the maximum, and those that have had
/// nothing to do for a while end. Any thread may give a job. Each thread is named "Web worker" from its start.
class CWorkers {
public:
  using Job = std::function<void()>;
  /// Starts a thread that runs the body, or throws std::system_error.
  using Start = std::function<std::unique_ptr<shared::CNamedThread>(std::function<void()> body)>;

  /// A thread ends once it has had nothing to do for `idleLife`, while more than a few wait.
  explicit CWorkers(std::size_t maximum, std::chrono::milliseconds idleLife = std::chrono::seconds(30),
                    Start start = {});
  ~CWorkers();
  CWorkers(const CWorkers&) = delete;
  CWorkers& operator=(const CWorkers&) = delete;

  /// The job must not throw. Once stopped, it is dropped. When no thread runs and none can be started, it runs on
  /// the caller's thread, as it would otherwise wait without end.
  void submit(Job job);

  /// Drops the jobs that wait, and returns once those under way have ended.
  void stop();

private:
  using Threads = std::list<std::unique_ptr<shared::CNamedThread>>;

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
  const std::chrono::milliseconds m_idleLife;
  const Start m_start;
  std::mutex m_mutex;                 // guards all that follows
  std::condition_variable m_changed;  // a thread has ended
  std::deque<Job> m_jobs;             // only while no thread is idle
  std::vector<Slot*> m_idle;          // the last to become idle is given the next job, as its memory is the warmest
  Threads m_threads;                  // that run
  Threads m_ended;                    // whose body has returned, joined by the next submit or by stop
  bool m_isStopping = false;
};

}  // namespace web::edge
