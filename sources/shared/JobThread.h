#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "shared/NamedThread.h"

namespace shared {

/// Runs jobs in the order posted, on a named thread of its own: for work that the posting thread can't do itself, such
/// as destroying the object that owns that thread. What a job throws is logged.
class CJobThread {
public:
  explicit CJobThread(std::string threadName);
  /// Finishes the jobs that were posted, and those that they post. Never from a job.
  ~CJobThread();

  /// Any thread may call; it never waits for a job.
  void post(std::function<void()> job);

private:
  void run(const CStopRequest& stop);
  std::function<void()> takeJob(const CStopRequest& stop);
  void wake();

  std::mutex m_mutex;  // guards the jobs
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;

  CNamedThread m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace shared
