#include "server/database/sqlite/FairLock.h"

#include <algorithm>

namespace database::sqlite {

void CFairLock::lock() {
  std::unique_lock guard(m_mutex);
  enqueue();
  m_nextTurn.wait(guard, [this] { return isCallersTurn(); });
}

bool CFairLock::tryLockFor(std::chrono::milliseconds limit) {
  std::unique_lock guard(m_mutex);
  enqueue();
  if (m_nextTurn.wait_for(guard, limit, [this] { return isCallersTurn(); }))
    return true;
  m_queue.erase(std::find(m_queue.begin(), m_queue.end(), std::this_thread::get_id()));
  return false;
}

void CFairLock::unlock() {
  const std::lock_guard guard(m_mutex);
  if (m_extraDepth > 0) {
    --m_extraDepth;
    return;
  }
  m_queue.pop_front();
  m_nextTurn.notify_all();
}

bool CFairLock::isHeldByCaller() const {
  const std::lock_guard guard(m_mutex);
  return isCallersTurn();
}

void CFairLock::enqueue() {
  if (isCallersTurn())
    ++m_extraDepth;
  else
    m_queue.push_back(std::this_thread::get_id());
}

bool CFairLock::isCallersTurn() const {
  return !m_queue.empty() && m_queue.front() == std::this_thread::get_id();
}

}  // namespace database::sqlite
