/*
 * Checks that tasks made by one queue do their work in the order in which they were made, even
 * when their threads start in another order. One task throws, one is destroyed unrun and one is
 * interrupted while it waits, and none of them may hold up those behind it.
 */
#include <thread>

#include <gmock/gmock.h>

#include "server/task/TaskQueue.h"
#include "shared/NamedThread.h"

namespace task {
namespace {

TEST(TaskQueue, RunsTasksInTheOrderOfTheirMakingWhateverBecomesOfThem) {
  const CTaskQueue queue;
  std::vector<std::string> order;
  const auto make = [&](const std::string& name) {
    return queue.makeTask(name, [&order, name](const ITask::TaskProgressFunc&) {
      order.push_back(name);
      if (name == "failing")
        throw std::runtime_error("broken");
    });
  };
  const auto failing = make("failing");
  auto neverRun = make("never run");
  const auto interrupted = make("interrupted");
  const auto second = make("second");
  const auto third = make("third");

  // The later tasks start first while "failing" has not yet run, so both have to wait inside
  // doWork.
  std::thread thirdThread([&] { third->doWork({}); });
  std::thread secondThread([&] { second->doWork({}); });
  shared::CNamedThread interruptedThread("interrupted", [&](const shared::CStopRequest& stop) {
    const shared::CStopRequest::CStopPoints stopPoints(stop);
    interrupted->doWork({});
  });
  // The hour is only an upper bound: the stop itself has to end the wait, since the tasks ahead
  // are still pending here.
  EXPECT_TRUE(interruptedThread.stop(std::chrono::hours(1)));
  neverRun.reset();
  EXPECT_THROW(failing->doWork({}), std::runtime_error);
  secondThread.join();
  thirdThread.join();

  EXPECT_THAT(order, testing::ElementsAre("failing", "second", "third"));
}

}  // namespace
}  // namespace task
