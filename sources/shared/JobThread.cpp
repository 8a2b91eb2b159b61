#include "shared/JobThread.h"

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace shared {

CJobThread::CJobThread(std::string threadName) : m_threadName(std::move(threadName)), m_thread([this] { run(); }) {}

CJobThread::~CJobThread() {
  {
    const std::lock_guard lock(m_mutex);
    m_isEnding = true;
  }
  m_changed.notify_one();
  m_thread.join();
}

void CJobThread::post(std::function<void()> job) {
  const std::lock_guard lock(m_mutex);
  m_jobs.push_back(std::move(job));
  m_changed.notify_one();
}

void CJobThread::run() {
  CLog::setThreadName(m_threadName);
  while (const auto job = takeJob()) {
    try {
      job();
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << exception::describe(error);
    }
  }
}

std::function<void()> CJobThread::takeJob() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_isEnding || !m_jobs.empty(); });
  if (m_jobs.empty())
    return {};
  auto job = std::move(m_jobs.front());
  m_jobs.pop_front();
  return job;
}

}  // namespace shared
