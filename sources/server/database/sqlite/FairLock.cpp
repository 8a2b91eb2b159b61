#include "server/database/sqlite/FairLock.h"

#include <algorithm>

namespace database::sqlite {

void CFairLock::lock() {
  std::unique_lock guard(m_mutex);
  Waiter self{std::this_thread::get_id(), {}};
  if (!takeOrEnqueue(self))
    self.turn.wait(guard, [&] { return m_holder == self.thread; });
}

bool CFairLock::tryLockFor(std::chrono::milliseconds limit) {
  std::unique_lock guard(m_mutex);
  Waiter self{std::this_thread::get_id(), {}};
  if (takeOrEnqueue(self) || self.turn.wait_for(guard, limit, [&] { return m_holder == self.thread; }))
    return true;
  m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &self));
  return false;
}

void CFairLock::unlock() {
  const std::lock_guard guard(m_mutex);
  if (m_extraDepth > 0) {
    --m_extraDepth;
    return;
  }
  if (m_queue.empty()) {
    m_holder = {};
    return;
  }
  handToFirst();
}

bool CFairLock::handOver() {
  const std::lock_guard guard(m_mutex);
  if (m_extraDepth > 0 || m_queue.empty())
    return false;
  handToFirst();
  return true;
}

void CFairLock::handToFirst() {
  auto& next = *m_queue.front();
  m_queue.pop_front();
  m_holder = next.thread;
  next.turn.notify_one();
}

bool CFairLock::isHeldByCaller() const {
  const std::lock_guard guard(m_mutex);
  return m_holder == std::this_thread::get_id();
}

bool CFairLock::takeOrEnqueue(Waiter& self) {
  if (m_holder == self.thread) {
    ++m_extraDepth;
    return true;
  }
  if (m_holder == std::thread::id()) {
    m_holder = self.thread;
    return true;
  }
  m_queue.push_back(&self);
  return false;
}

}  // namespace database::sqlite
