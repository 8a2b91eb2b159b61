/*
 * Ownership is a thread id kept under a briefly held mutex, and a release writes the next holder's
 * id itself before waking that thread. The lock is therefore never free while somebody queues, and
 * a newcomer that finds it free overtakes nobody. Each turn's kind of work is recorded before the
 * holder changes, since that record is about the outgoing thread.
 */
#include "server/database/sqlite/FairLock.h"

#include <algorithm>

namespace database::sqlite {

void CFairLock::lock(bool isLargeWork) {
  std::unique_lock guard(m_mutex);
  Waiter self(isLargeWork);
  if (!takeOrEnqueue(self))
    self.turn.wait(guard, [&] { return m_holder == self.thread; });
}

bool CFairLock::tryLockFor(std::chrono::milliseconds limit) {
  std::unique_lock guard(m_mutex);
  Waiter self(false);
  if (takeOrEnqueue(self) || self.turn.wait_for(guard, limit, [&] { return m_holder == self.thread; }))
    return true;
  // The last check ran under m_mutex, so no hand-over has removed this waiter. It must leave the
  // queue before its stack frame ends.
  m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &self));
  return false;
}

void CFairLock::unlock() {
  const std::lock_guard guard(m_mutex);
  if (m_extraDepth > 0) {
    --m_extraDepth;
    return;
  }
  rememberWork();
  if (m_queue.empty()) {
    m_holder = {};
    return;
  }
  handToNext();
}

bool CFairLock::handOver() {
  const std::lock_guard guard(m_mutex);
  if (m_extraDepth > 0 || m_queue.empty())
    return false;
  rememberWork();
  handToNext();
  return true;
}

bool CFairLock::isHeldByCaller() const {
  const std::lock_guard guard(m_mutex);
  return m_holder == std::this_thread::get_id();
}

std::size_t CFairLock::waiters() const {
  const std::lock_guard guard(m_mutex);
  return m_queue.size();
}

void CFairLock::holdForLargeWork() {
  const std::lock_guard guard(m_mutex);
  m_isLargeWork = true;
}

bool CFairLock::takeOrEnqueue(Waiter& self) {
  if (m_holder == self.thread) {
    // A nested request leaves the turn's kind as it was, even if it asks for large work.
    ++m_extraDepth;
    return true;
  }
  const auto remembered = std::find(m_largeWorkers.begin(), m_largeWorkers.end(), self.thread);
  self.isLargeWork = self.isLargeWork || remembered != m_largeWorkers.end();
  if (m_holder == std::thread::id()) {
    hold(self);
    return true;
  }
  m_queue.push_back(&self);
  return false;
}

void CFairLock::handToNext() {
  auto next = m_queue.begin();
  if ((*next)->isLargeWork && (*next)->turnsLetFirst < kTurnsBeforeLargeWork) {
    const auto small = std::find_if(next, m_queue.end(), [](const Waiter* waiter) { return !waiter->isLargeWork; });
    if (small != m_queue.end()) {
      // All those passed over are large. With two at 7 and a small one behind, the small one goes,
      // both reach 8, and the first large one goes next.
      std::for_each(next, small, [](Waiter* waiter) { ++waiter->turnsLetFirst; });
      next = small;
    }
  }
  auto& chosen = **next;
  m_queue.erase(next);
  hold(chosen);
  // The woken thread needs m_mutex to return, so its condition variable outlives this call.
  chosen.turn.notify_one();
}

void CFairLock::rememberWork() {
  const auto remembered = std::find(m_largeWorkers.begin(), m_largeWorkers.end(), m_holder);
  if (m_isLargeWork && remembered == m_largeWorkers.end()) {
    if (m_largeWorkers.size() == kLargeWorkersRemembered)
      m_largeWorkers.erase(m_largeWorkers.begin());
    m_largeWorkers.push_back(m_holder);
  } else if (!m_isLargeWork && remembered != m_largeWorkers.end())
    m_largeWorkers.erase(remembered);
}

void CFairLock::hold(const Waiter& self) {
  m_holder = self.thread;
  // A remembered thread queues as large, but unless this turn proves large too, rememberWork
  // forgets it afterwards.
  m_isLargeWork = self.saysLargeWork;
}

}  // namespace database::sqlite
