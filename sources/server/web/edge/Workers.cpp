#include "server/web/edge/Workers.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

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
  std::unique_lock lock(m_mutex);
  if (m_isStopping)
    return;
  if (!m_idle.empty()) {
    // Taken off the idle ones, the thread waits for this job alone, and cannot end meanwhile.
    auto& slot = *m_idle.back();
    m_idle.pop_back();
    lock.unlock();
    {
      const std::lock_guard own(slot.mutex);
      slot.job = std::move(job);
    }
    slot.given.notify_one();
    return;
  }
  m_jobs.push_back(std::move(job));
  if (m_threads.size() >= m_maximum)
    return;
  try {
    Threads added(1);
    added.front() = std::thread(&CWorkers::work, this, added.begin());
    m_threads.splice(m_threads.end(), added);
  } catch (const std::system_error& error) {
    VIRELO_LOG(warning) << "Fail to start another web worker : " << error.what();
  }
}

void CWorkers::stop() {
  std::unique_lock lock(m_mutex);
  m_isStopping = true;
  m_jobs.clear();
  for (auto* slot : std::exchange(m_idle, {})) {
    {
      const std::lock_guard own(slot->mutex);
      slot->stops = true;
    }
    slot->given.notify_one();
  }
  m_ended.wait(lock, [this] { return m_threads.empty(); });
  auto joinable = std::move(m_joinable);
  lock.unlock();
  for (auto& thread : joinable)
    thread.join();
}

void CWorkers::work(Threads::iterator self) {
  Slot slot;
  // What a job holds goes with it, on this thread and unlocked.
  while (auto job = next(slot)) {
    shared::CLog::setThreadName("Web worker");  // which a handler may have changed
    job();
  }

  std::unique_lock lock(m_mutex);
  auto previous = std::move(m_joinable);
  m_joinable.clear();
  m_joinable.splice(m_joinable.end(), m_threads, self);
  m_ended.notify_all();
  lock.unlock();
  for (auto& thread : previous)
    thread.join();
}

CWorkers::Job CWorkers::next(Slot& slot) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_isStopping)
      return {};
    if (!m_jobs.empty()) {
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      return job;
    }
    m_idle.push_back(&slot);
  }
  auto isGiven = [&slot] { return slot.job || slot.stops; };
  std::unique_lock own(slot.mutex);
  while (!slot.given.wait_for(own, kIdleLife, isGiven)) {
    own.unlock();
    {
      const std::lock_guard lock(m_mutex);
      const auto found = std::find(m_idle.begin(), m_idle.end(), &slot);
      if (found == m_idle.end()) {
        // A job is on its way.
        own.lock();
        break;
      }
      if (m_idle.size() > kKeptIdle) {
        m_idle.erase(found);
        return {};
      }
    }
    own.lock();
  }
  slot.given.wait(own, isGiven);
  return std::exchange(slot.job, nullptr);
}

}  // namespace web::edge
