/*
 * Checks in which order a CWriteQueue hands out its turns. CQueue takes a turn itself when it is
 * built, so that the threads started by add() pile up behind it in a known order. turns() then
 * gives that turn back, waits for the threads and returns their names in the order in which they
 * got through.
 */
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "server/database/sqlite/WriteQueue.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace database::sqlite {
namespace {

using testing::ElementsAreArray;

/// Threads that queue for the writer one after the other while the test holds it, and note their turns.
class CQueue {
public:
  CQueue() : m_held(std::make_unique<CWriteQueue::CTurn>(m_queue)) {}
  ~CQueue() {
    for (auto& thread : m_threads)
      thread.wait();
  }

  /// Returns once the thread waits.
  void add(std::string name, bool isLargeWork) {
    // Zero until the thread has started and given its id.
    std::atomic<pid_t> id{0};
    m_threads.push_back(std::async(std::launch::async, [this, &id, name, isLargeWork] {
      id = gettid();
      const CWriteQueue::CTurn turn(m_queue, isLargeWork ? CWriteQueue::kLargeBytes : 0);
      m_turns.push_back(name);
    }));
    // Without this wait the next thread could reach the queue first, and the order of asking would
    // be left to the scheduler.
    EXPECT_TRUE(support::eventually([&] {
      return id != 0 && support::readFile("/proc/self/task/" + std::to_string(id) + "/status").find("(sleeping)") !=
                            std::string::npos;
    }));
  }

  std::vector<std::string> turns() {
    m_held.reset();
    for (auto& thread : m_threads)
      thread.get();
    m_threads.clear();
    return m_turns;
  }

private:
  // Declared before m_held, whose initializer already takes a turn of it.
  CWriteQueue m_queue;
  std::unique_ptr<CWriteQueue::CTurn> m_held;
  std::vector<std::future<void>> m_threads;
  std::vector<std::string> m_turns;  // written in turns
};

TEST(WriteQueue, LetsSmallWorkThatAskedLaterGoBeforeLargeWorkForAFewTurns) {
  static_assert(CWriteQueue::kTurnsBeforeLargeWork == 8);
  struct Case {
    std::vector<std::pair<std::string, bool>> asking;  // in order, with whether it is large work
    std::vector<std::string> turns;
  };
  // In the last case eight small works, s1 to s8, pass the large one that asked first; then its
  // patience is used up and it goes before s9.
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

}  // namespace
}  // namespace database::sqlite
