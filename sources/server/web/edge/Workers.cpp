#include "server/web/edge/Workers.h"

#include <chrono>
#include <system_error>

#include "shared/Log.h"

namespace web::edge {
namespace {

// Kept waiting beside the busy ones, so that a burst pays for no thread.
constexpr std::size_t kKeptIdle = 4;
constexpr std::chrono::seconds kIdleLife(30);

}  // namespace

CWorkers::CWorkers(std::size_t maximum) : m_maximum(maximum) {}

CWorkers::~CWorkers() {
  stop();
}

void CWorkers::submit(Job job) {
  const std::lock_guard lock(m_mutex);
  if (m_isStopping)
    return;
  m_jobs.push_back(std::move(job));
  if (m_idle >= m_jobs.size() || m_threads.size() >= m_maximum) {
    m_changed.notify_one();
    return;
  }
  try {
    Threads added(1);
    added.front() = std::thread(&CWorkers::work, this, added.begin());
    m_threads.splice(m_threads.end(), added);
  } catch (const std::system_error& error) {
    VIRELO_LOG(warning) << "Fail to start another web worker : " << error.what();
    m_changed.notify_one();
  }
}

void CWorkers::stop() {
  std::unique_lock lock(m_mutex);
  m_isStopping = true;
  m_jobs.clear();
  m_changed.notify_all();
  m_changed.wait(lock, [this] { return m_threads.empty(); });
  auto ended = std::move(m_ended);
  lock.unlock();
  for (auto& thread : ended)
    thread.join();
}

void CWorkers::work(Threads::iterator self) {
  std::unique_lock lock(m_mutex);
  while (true) {
    ++m_idle;
    const auto hasWork = m_changed.wait_for(lock, kIdleLife, [this] { return m_isStopping || !m_jobs.empty(); });
    --m_idle;
    if (m_isStopping || (!hasWork && m_idle >= kKeptIdle))
      break;
    if (m_jobs.empty())
      continue;
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    shared::CLog::setThreadName("Web worker");  // which a handler may have changed
    job();
    job = nullptr;  // what it holds goes on this thread, unlocked
    lock.lock();
  }

  auto previous = std::move(m_ended);
  m_ended.clear();
  m_ended.splice(m_ended.end(), m_threads, self);
  m_changed.notify_all();
  lock.unlock();
  for (auto& thread : previous)
    thread.join();
}

}  // namespace web::edge
