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

  /// For a holder at its outermost level: hands the lock to the first waiter and answers true, or, when nobody waits,
  /// keeps it and answers false. The two cannot cross a thread that starts or stops waiting.
  bool handOver();

  bool isHeldByCaller() const;

private:
  /// Lives on the stack of the thread that waits, and is in the queue until it has been handed the lock.
  struct Waiter {
    std::thread::id thread;
    std::condition_variable turn;
  };

  /// Whether the caller holds the lock now; otherwise it is queued.
  bool takeOrEnqueue(Waiter& self);
  /// The caller holds m_mutex, and the queue is not empty.
  void handToFirst();

  mutable std::mutex m_mutex;  // guards all that follows
  std::thread::id m_holder;    // none when the lock is free
  int m_extraDepth = 0;
  std::deque<Waiter*> m_queue;  // unlock wakes only the first, to whom it hands the lock
};

}  // namespace database::sqlite
