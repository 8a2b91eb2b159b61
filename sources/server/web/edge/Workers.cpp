#include "server/web/edge/Workers.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "server/logging/RefusalLog.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"

namespace web::edge {
namespace {

constexpr const char* kName = "Web worker";
// Kept waiting beside the busy ones, so that a burst pays for no thread.
constexpr std::size_t kKeptIdle = 4;

std::unique_ptr<shared::CNamedThread> startNamed(std::function<void()> body) {
  return std::make_unique<shared::CNamedThread>(kName,
                                                [body = std::move(body)](const shared::CStopRequest&) { body(); });
}

}  // namespace

CWorkers::CWorkers(std::size_t maximum, std::chrono::milliseconds idleLife, Start start)
    : m_maximum(maximum), m_idleLife(idleLife), m_start(start ? std::move(start) : startNamed) {}

CWorkers::~CWorkers() {
  stop();
}

void CWorkers::submit(Job job) {
  Threads ended;  // joined once unlocked, as the lock goes first
  std::unique_lock lock(m_mutex);
  if (m_isStopping)
    return;
  ended.splice(ended.end(), m_ended);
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
  m_threads.emplace_back();
  const auto self = std::prev(m_threads.end());
  try {
    // The thread takes the lock first, and so finds itself in the list.
    *self = m_start([this, self] { work(self); });
  } catch (const std::system_error& error) {
    m_threads.erase(self);
    VIRELO_LOG_REFUSAL("the web server", "web workers that could not start")
        << "Fail to start another web worker : " << error.what();
    if (!m_threads.empty())
      return;
    auto waiting = std::exchange(m_jobs, {});
    lock.unlock();
    for (auto& alone : waiting)
      alone();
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
  m_changed.wait(lock, [this] { return m_threads.empty(); });
  auto ended = std::move(m_ended);
  m_ended.clear();
  lock.unlock();
  ended.clear();
}

void CWorkers::work(Threads::iterator self) {
  Slot slot;
  // What a job holds goes with it, on this thread and unlocked.
  while (auto job = next(slot)) {
    job();
    shared::CLog::setThreadName(kName);  // which a handler may have changed
  }
  const std::lock_guard lock(m_mutex);
  m_ended.splice(m_ended.end(), m_threads, self);
  m_changed.notify_all();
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
  while (!slot.given.wait_for(own, m_idleLife, isGiven)) {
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
