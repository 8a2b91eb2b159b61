#include "shared/JobThread.h"

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace shared {

CJobThread::CJobThread(std::string threadName)
    : m_thread(
          std::move(threadName), [this](const CStopRequest& stop) { run(stop); }, [this] { wake(); }) {}

CJobThread::~CJobThread() {
  m_thread.requestStop();
  m_thread.join();
}

void CJobThread::post(std::function<void()> job) {
  const std::lock_guard lock(m_mutex);
  m_jobs.push_back(std::move(job));
  m_changed.notify_one();
}

void CJobThread::run(const CStopRequest& stop) {
  while (const auto job = takeJob(stop)) {
    try {
      job();
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << exception::describe(error);
    }
  }
}

std::function<void()> CJobThread::takeJob(const CStopRequest& stop) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return stop.isRequested() || !m_jobs.empty(); });
  if (m_jobs.empty())
    return {};
  auto job = std::move(m_jobs.front());
  m_jobs.pop_front();
  return job;
}

void CJobThread::wake() {
  const std::lock_guard lock(m_mutex);
  m_changed.notify_one();
}

}  // namespace shared
