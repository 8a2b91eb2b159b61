#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/edge/Workers.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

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

std::string systemNameOf(pid_t thread) {
  std::string name;
  std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/comm"), name);
  return name;
}

// A handler may name its thread as it likes; the worker that ran it is known by its own name again as it waits.
TEST(Workers, CarryTheirNameFromTheirStart) {
  std::promise<std::string> named;
  std::atomic<pid_t> worker{0};
  CWorkers workers(1);
  workers.submit([&] {
    named.set_value(systemNameOf(gettid()));
    shared::CLog::setThreadName("Some plugin");
    worker = gettid();
  });
  EXPECT_EQ(named.get_future().get(), "Web worker");
  EXPECT_TRUE(support::eventually([&] { return worker != 0 && systemNameOf(worker) == "Web worker"; }));
}

TEST(Workers, RunAJobOnTheCallerWhenNoThreadCanStartAndSayItOnceAMinute) {
  const support::CLogCapture log;
  CWorkers workers(4, std::chrono::seconds(30), [](std::function<void()>) -> std::unique_ptr<shared::CNamedThread> {
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  });
  std::thread::id ranOn;
  for (int job = 0; job < 3; ++job)
    workers.submit([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  const auto texts = log.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& text) { return text.find("Fail to start another web worker") == 0; }),
            1);
}

// Threads that have ended are joined by whoever gives the next job, and the next job starts a thread anew.
TEST(Workers, EndWhenIdleAndStartAgainForTheNextJob) {
  CTally tally;
  CWorkers workers(8, std::chrono::milliseconds(1));
  std::promise<void> release;
  std::vector<std::promise<pid_t>> started(8);
  const auto opened = release.get_future().share();
  for (auto& each : started)
    workers.submit([&each, opened] {
      each.set_value(gettid());
      opened.wait();
    });
  std::vector<pid_t> threads;
  for (auto& each : started)
    threads.push_back(each.get_future().get());
  release.set_value();
  // Beside the few that are kept, the others end.
  EXPECT_TRUE(support::eventually([&] {
    std::size_t left = 0;
    for (const auto thread : threads)
      left += systemNameOf(thread).empty() ? 0 : 1;
    return left <= 4;
  }));
  for (int job = 0; job < 20; ++job)
    workers.submit([&tally, job] { tally.add(job); });
  EXPECT_EQ(tally.awaitCount(20).size(), 20u);
}

}  // namespace
}  // namespace web::edge
