#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace database::sqlite {

/// A recursive lock that threads get in the order in which they asked. With an ordinary mutex, a writer that never
/// pauses would take it back before any other thread had woken up.
class CFairLock {
public:
  void lock();
  bool tryLockFor(std::chrono::milliseconds limit);
  void unlock();

  bool isHeldByCaller() const;

private:
  void enqueue();
  bool isCallersTurn() const;

  mutable std::mutex m_mutex;  // guards the queue and the depth
  std::condition_variable m_nextTurn;
  std::deque<std::thread::id> m_queue;  // the first holds the lock
  int m_extraDepth = 0;
};

}  // namespace database::sqlite
