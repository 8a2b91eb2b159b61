#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace shared {

/// Runs jobs in the order posted, on a thread of its own: for work that the posting thread can't do itself, such as
/// destroying the object that owns that thread. What a job throws is logged.
class CJobThread {
public:
  explicit CJobThread(std::string threadName);
  /// Finishes the jobs that were posted, and those that they post. Never from a job.
  ~CJobThread();

  /// Any thread may call; it never waits for a job.
  void post(std::function<void()> job);

private:
  void run();
  std::function<void()> takeJob();

  const std::string m_threadName;

  std::mutex m_mutex;  // guards the jobs and m_isEnding
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;
  bool m_isEnding = false;

  std::thread m_thread;
};

}  // namespace shared
