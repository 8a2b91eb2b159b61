/*
 * Checks the order in which CFairLock gives turns to the threads that wait for it. The test's own
 * thread holds the lock while the others ask one at a time, and waiters() must count one before
 * the next is started, which fixes the order of asking. Once it lets go, the turns are noted under
 * the lock and compared with the order expected.
 */
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "server/database/sqlite/FairLock.h"
#include "support/Expectations.h"

namespace database::sqlite {
namespace {

using testing::ElementsAreArray;

/// Threads that queue for the lock one after the other while the test holds it, and note their turns.
class CQueue {
public:
  CQueue() { m_lock.lock(); }
  ~CQueue() {
    for (auto& thread : m_threads)
      thread.wait();
  }

  /// Returns once the thread waits.
  void add(std::string name, bool isLargeWork) {
    const auto waiting = m_lock.waiters();
    // The name and the flag are copied, as the thread still uses them after add() has returned.
    m_threads.push_back(std::async(std::launch::async, [this, name, isLargeWork] {
      m_lock.lock(isLargeWork);
      m_turns.push_back(name);
      m_lock.unlock();
    }));
    EXPECT_TRUE(support::eventually([&] { return m_lock.waiters() == waiting + 1; }));
  }

  std::vector<std::string> turns() {
    // The lock is given up before the get() calls, which would otherwise wait for threads that
    // wait for this one.
    m_lock.unlock();
    for (auto& thread : m_threads)
      thread.get();
    // A future is spent after get(), and the destructor's wait() needs valid ones.
    m_threads.clear();
    return m_turns;
  }

private:
  CFairLock m_lock;
  std::vector<std::future<void>> m_threads;
  std::vector<std::string> m_turns;  // guarded by m_lock
};

TEST(FairLock, LetsSmallWorkThatAskedLaterGoBeforeLargeWorkForAFewTurns) {
  static_assert(CFairLock::kTurnsBeforeLargeWork == 8);
  struct Case {
    std::vector<std::pair<std::string, bool>> asking;  // in order, with whether it is large work
    std::vector<std::string> turns;
  };
  // In the last case "large" asks first, s1 to s8 pass it, and after those 8 turns it goes ahead
  // of s9.
  const std::vector<Case> cases = {
      {{{"s1", false}, {"s2", false}, {"s3", false}}, {"s1", "s2", "s3"}},
      {{{"large", true}, {"small", false}}, {"small", "large"}},
      {{{"l1", true}, {"l2", true}, {"s", false}}, {"s", "l1", "l2"}},
      {{{"large", true},
        {"s1", false},
        {"s2", false},
        {"s3", false},
        {"s4", false},
        {"s5", false},
        {"s6", false},
        {"s7", false},
        {"s8", false},
        {"s9", false}},
       {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "large", "s9"}},
  };
  for (const auto& [asking, turns] : cases) {
    CQueue queue;
    for (const auto& [name, isLargeWork] : asking)
      queue.add(name, isLargeWork);
    EXPECT_THAT(queue.turns(), ElementsAreArray(turns));
  }
}

TEST(FairLock, AThreadAsksAsItsLastTurnWorked) {
  CFairLock lock;
  std::vector<std::string> turns;
  std::promise<void> largeTurnDone;
  std::promise<void> asks[2];
  std::promise<void> asked[2];
  // The worker's first turn is marked as large, so in round 0 it asks as large work and "other",
  // asking later, passes it. That second turn was not marked, so in round 1 the worker keeps its
  // place and goes first.
  auto worker = std::async(std::launch::async, [&] {
    lock.lock();
    lock.holdForLargeWork();
    lock.unlock();
    largeTurnDone.set_value();
    for (int turn = 0; turn < 2; ++turn) {
      asks[turn].get_future().wait();
      lock.lock();
      turns.push_back("worker");
      lock.unlock();
      asked[turn].set_value();
    }
  });
  largeTurnDone.get_future().wait();
  for (int turn = 0; turn < 2; ++turn) {
    lock.lock();
    asks[turn].set_value();
    EXPECT_TRUE(support::eventually([&] { return lock.waiters() == 1; }));
    auto other = std::async(std::launch::async, [&] {
      lock.lock();
      turns.push_back("other");
      lock.unlock();
    });
    EXPECT_TRUE(support::eventually([&] { return lock.waiters() == 2; }));
    lock.unlock();
    other.get();
    asked[turn].get_future().wait();
  }
  worker.get();
  EXPECT_THAT(turns, ElementsAreArray({"other", "worker", "worker", "other"}));
}

}  // namespace
}  // namespace database::sqlite
