#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace database::sqlite {

/// A recursive lock that threads get in the order in which they asked. With an ordinary mutex, a writer that never
/// pauses would take it back before any other thread had woken up.
///
/// Large work waits behind small: a thread that asks with large work lets the small work that asked after it go first,
/// for up to kTurnsBeforeLargeWork turns, so that a small value waits for at most the one large turn under way. A
/// thread asks with large work when it says so, or when it did large work in its last turn.
class CFairLock {
public:
  static constexpr int kTurnsBeforeLargeWork = 8;
  /// Threads that end are forgotten in the end: the oldest of those remembered makes room.
  static constexpr std::size_t kLargeWorkersRemembered = 64;

  void lock(bool isLargeWork = false);
  bool tryLockFor(std::chrono::milliseconds limit);
  void unlock();

  /// For a holder at its outermost level: hands the lock to the next waiter and answers true, or, when nobody waits,
  /// keeps it and answers false. The two cannot cross a thread that starts or stops waiting.
  bool handOver();

  bool isHeldByCaller() const;
  std::size_t waiters() const;
  /// For the holder: its turn is large work, and its next one asks as large work too unless it says otherwise.
  void holdForLargeWork();

private:
  /// Lives on the stack of the thread that waits, and is in the queue until it has been handed the lock.
  struct Waiter {
    explicit Waiter(bool asksForLargeWork)
        : thread(std::this_thread::get_id()), saysLargeWork(asksForLargeWork), isLargeWork(asksForLargeWork) {}

    std::thread::id thread;
    bool saysLargeWork;  // as it asked
    bool isLargeWork;    // as it waits: as it asked, or as its thread's last turn was
    int turnsLetFirst = 0;
    std::condition_variable turn;
  };

  /// Whether the caller holds the lock now; otherwise it is queued.
  bool takeOrEnqueue(Waiter& self);
  /// The caller holds m_mutex, and the queue is not empty.
  void handToNext();
  /// The caller holds m_mutex; the holder leaves its outermost level.
  void rememberWork();
  void hold(const Waiter& self);

  mutable std::mutex m_mutex;  // guards all that follows
  std::thread::id m_holder;    // none when the lock is free
  int m_extraDepth = 0;
  bool m_isLargeWork = false;                   // the holder's turn
  std::deque<Waiter*> m_queue;                  // unlock wakes only the next, to whom it hands the lock
  std::vector<std::thread::id> m_largeWorkers;  // threads whose last turn was large work
};

}  // namespace database::sqlite
