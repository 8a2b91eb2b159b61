#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/edge/Workers.h"
#include "support/Expectations.h"

namespace web::edge {
namespace {

using namespace std::chrono_literals;

/// Counts the jobs that have run, for a test to wait until it is told how many.
class CTally {
public:
  void add(int value) {
    {
      const std::lock_guard lock(m_mutex);
      m_values.push_back(value);
    }
    m_changed.notify_all();
  }

  std::vector<int> awaitCount(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 10s, [&] { return m_values.size() >= count; });
    return m_values;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_values;
};

TEST(Workers, RunTheJobsThatWaitInTheOrderGiven) {
  std::promise<void> release;
  CTally tally;
  CWorkers workers(1);  // stopped first
  workers.submit([opened = release.get_future().share()] { opened.wait(); });
  for (int job = 0; job < 5; ++job)
    workers.submit([&tally, job] { tally.add(job); });
  release.set_value();
  EXPECT_EQ(tally.awaitCount(5), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Given one at a time, each job goes to a thread that waits; given at once, they queue.
TEST(Workers, RunEachJobOnce) {
  CTally tally;
  CWorkers workers(4);
  for (int job = 0; job < 200; ++job) {
    workers.submit([&tally] { tally.add(1); });
    if (job < 100)
      tally.awaitCount(static_cast<std::size_t>(job) + 1);
  }
  EXPECT_EQ(tally.awaitCount(200).size(), 200u);
  workers.stop();
  EXPECT_EQ(tally.awaitCount(0).size(), 200u);
}

TEST(Workers, StopDropsTheWaitingJobsOnceThoseUnderWayEnd) {
  std::promise<void> started;
  std::promise<void> release;
  bool hasEnded = false;
  bool hasWaitingRun = false;
  CWorkers workers(1);
  workers.submit([&, opened = release.get_future().share()] {
    started.set_value();
    opened.wait();
    hasEnded = true;
  });
  workers.submit([&] { hasWaitingRun = true; });
  started.get_future().wait();
  std::atomic<pid_t> stopper{0};
  auto stopping = std::async(std::launch::async, [&] {
    stopper = gettid();
    workers.stop();
  });
  // Asleep, stop waits for the job under way, and has dropped the other.
  EXPECT_TRUE(support::eventually([&] { return stopper != 0 && support::isAsleep(stopper); }));
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  stopping.get();
  EXPECT_TRUE(hasEnded);
  workers.submit([&] { hasWaitingRun = true; });
  EXPECT_FALSE(hasWaitingRun);
}

}  // namespace
}  // namespace web::edge
