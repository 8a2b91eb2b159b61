/*
 * Hands small tasks to the scheduler and checks how their runs start, report, wait, end and are
 * forgotten. run() submits a task and returns its id, outcome() waits until that run is retired,
 * and summary() renders its state as one line of text. The fixture gives the scheduler low limits,
 * an event log that merely records and a clock that moves only when a test moves it. Handlers
 * captured by the tasks let a test hold a run at a known point, and stopping the scheduler
 * interrupts runs that would wait for ever.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include <gmock/gmock.h>

#include "server/dataAccessLayer/IEventLogger.h"
#include "server/notification/Helpers.h"
#include "server/task/GenericTask.h"
#include "server/task/InstanceSnapshot.h"
#include "server/task/Scheduler.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

namespace task {
namespace {

using database::entities::ESystemEventCode;
using shared::CDataContainer;
using support::eventually;
using testing::ElementsAre;
using Progress = ITask::TaskProgressFunc;

class CEventRecorder : public dataAccessLayer::IEventLogger {
public:
  using Entry = database::entities::CEventLogger;

  int addEvent(const ESystemEventCode& code, const std::string& who, const std::string& what) override {
    // Recorded before the failure is thrown, so the list also counts the attempts that failed.
    events.push_back(code.toString() + "|" + who + "|" + what);
    if (isBroken)
      throw std::runtime_error("disk full");
    return 1;
  }
  int addEvent(const Entry& entry) override { return addEvent(entry.code(), entry.who(), entry.what()); }
  Events getEvents() const override { return {}; }
  database::JsonPages getEventsAsJson() const override { return {}; }
  boost::shared_ptr<Entry> getEvent(int) const override { return {}; }
  boost::shared_ptr<Entry> getLastEvent() const override { return {}; }
  Events getEventsFrom(int) const override { return {}; }
  Events getEventsRange(int, int) const override { return {}; }
  database::JsonPages getEventsFromAsJson(int) const override { return {}; }
  database::JsonPages getEventsRangeAsJson(int, int) const override { return {}; }

  std::vector<std::string> events;
  bool isBroken = false;
};

// Adds nothing but the IUnique base, by which the scheduler tells that one run at a time is
// allowed.
class CUniqueTask : public CGenericTask, public IUnique {
public:
  using CGenericTask::CGenericTask;
};

void waitForTheStop(const Progress&) {
  // Nothing else knows this handler, so no event can arrive: the wait ends only when the stop of
  // the scheduler interrupts it.
  shared::event::CEventHandler().waitForEvents();
}

std::string summary(const IInstance& run) {
  // The fields are status, progression, message, exception and data, as in
  // "Success|100|task.end||{}". A report without a progression shows "none".
  const auto progression = run.getProgression();
  return shared::concat(run.getStatus(), "|", progression ? shared::concat(*progression) : "none", "|",
                        run.getMessage(), "|", run.getException(), "|", run.getTaskData().serialize());
}

class Scheduler : public testing::Test {
protected:
  Scheduler() { shared::CServiceLocator::instance().push(center); }
  ~Scheduler() override {
    // The runs are ended first, while the notification centre that they announce to is still
    // registered.
    scheduler.stop();
    shared::CServiceLocator::instance().remove(center);
  }

  std::string run(const CGenericTask::Work& work) {
    std::string id;
    EXPECT_TRUE(scheduler.runTask(boost::make_shared<CGenericTask>("job", work), id));
    return id;
  }

  // An id that the scheduler does not know gives a null pointer, for which the cast yields null
  // and the answer is false.
  bool isRetired(const std::string& id) const { return dynamic_cast<CFinishedInstance*>(scheduler.getTask(id).get()); }

  std::string outcome(const std::string& id) const {
    // Waits for the retirement and not for a status, because a run may have reported 100 and still
    // be working.
    EXPECT_TRUE(eventually([&] { return isRetired(id); }));
    return summary(*scheduler.getTask(id));
  }

  const boost::shared_ptr<notification::CNotificationCenter> center =
      boost::make_shared<notification::CNotificationCenter>();
  const boost::shared_ptr<CEventRecorder> recorder = boost::make_shared<CEventRecorder>();
  // Must be declared before the scheduler, whose clock reads it. Time stands still until a test
  // adds to it.
  CScheduler::Clock::time_point now{};
  CScheduler scheduler{recorder,
                       {/*working*/ 2, /*waiting*/ 2, /*finished*/ 3, /*finishedFor*/ std::chrono::hours(1)},
                       [this] { return now; }};
};

TEST_F(Scheduler, JudgesARunByItsLastReportOrItsException) {
  const CDataContainer data(R"({"a":1})");
  // Only a last report of exactly 100 keeps its message and data: after 99.9, or no report, the
  // run ends as a plain task.end without data. A failing report stands even without a progression,
  // and it overrides an earlier success. An exception replaces what was reported before, data
  // included.
  const std::pair<CGenericTask::Work, std::string> cases[] = {
      {[](const Progress&) {}, "Success|100|task.end||{}"},
      {[&](const Progress& report) { report(true, 100, "done", "", data); }, R"(Success|100|done||{"a":1})"},
      {[&](const Progress& report) { report(true, 99.9F, "nearly", "", data); }, "Success|100|task.end||{}"},
      {[&](const Progress& report) { report(false, {}, "no", "why", data); }, R"(Fail|none|no|why|{"a":1})"},
      {[&](const Progress& report) {
         report(true, 100, "done", "", data);
         report(false, 100, "undone", "", {});
       },
       "Fail|100|undone||{}"},
      {[&](const Progress& report) {
         report(true, 10, "working", "", data);
         throw std::runtime_error("broken");
       },
       "Fail|100|task.crash|broken|{}"},
      {[](const Progress&) { throw 7; }, "Fail|100|task.unknownError|unknown exception not catched|{}"},
  };
  scheduler.start();
  for (const auto& [work, expected] : cases)
    EXPECT_EQ(outcome(run(work)), expected);
}

TEST_F(Scheduler, AnnouncesEachReportAndRecordsTheStart) {
  const auto reports = boost::make_shared<notification::action::CWaitAction<CInstanceNotificationData>>();
  center->registerObserver(boost::make_shared<notification::basic::CObserver<CInstanceNotificationData>>(reports));
  scheduler.start();

  const auto id = run([](const Progress& report) { report(true, 50, "half", "", {}); });
  outcome(id);

  std::vector<std::string> seen;
  // The run is already over, so a wait of one millisecond that brings nothing means that all its
  // reports have been read.
  while (const auto report = reports->wait(boost::posix_time::milliseconds(1))) {
    EXPECT_EQ(report->getGuid(), id);
    seen.push_back(summary(*report));
  }
  EXPECT_THAT(seen, ElementsAre("Started|0|task.started||{}", "Started|50|half||{}", "Success|100|task.end||{}"));
  // The event log receives the start alone; the progress and the end are announced but not
  // recorded.
  EXPECT_THAT(recorder->events, ElementsAre("Started|job|"));
}

TEST_F(Scheduler, LetsARunWorkOnAfterItHasReportedAHundred) {
  shared::event::CEventHandler goOn;
  const auto id = run([&](const Progress& report) {
    report(true, 100, "early", "", {});
    goOn.waitForEvents();
    report(true, 100, "late", "", {});
  });
  // start() has not been called yet, so runTask by itself is enough to set a run going.
  ASSERT_TRUE(eventually([&] { return scheduler.getTask(id)->getMessage() == "early"; }));

  scheduler.start();
  // A second run goes all the way to retirement. The first one has therefore been passed over
  // although it reported 100 earlier.
  outcome(run([](const Progress&) {}));
  EXPECT_FALSE(isRetired(id));

  goOn.postEvent(0);
  EXPECT_EQ(outcome(id), "Success|100|late||{}");
}

TEST_F(Scheduler, DropsAReportThatComesAfterTheEnd) {
  Progress kept;
  scheduler.start();
  // The task copies its report function out, which lets the test call it after the run has ended.
  const auto id = run([&](const Progress& report) { kept = report; });
  outcome(id);

  kept(false, 100, "too late", "", {});
  EXPECT_EQ(outcome(id), "Success|100|task.end||{}");
}

TEST_F(Scheduler, ListsRunningRunsFirstAndInterruptsThemAtItsStop) {
  scheduler.start();
  const auto finished = run([](const Progress&) {});
  outcome(finished);
  // A set sorts the ids, and the list below is expected to give the two running runs in that
  // order, ahead of the finished one.
  const std::set<std::string> running{run(waitForTheStop), run(waitForTheStop)};

  std::vector<std::string> listed;
  for (const auto& instance : scheduler.getAllTasks())
    listed.push_back(instance->getGuid());
  EXPECT_THAT(listed, ElementsAre(*running.begin(), *running.rbegin(), finished));
  EXPECT_FALSE(scheduler.getTask("unknown"));

  scheduler.stop();
  // Read straight after stop() without waiting, so stop() must not return before the interrupted
  // runs have their final state.
  for (const auto& id : running)
    EXPECT_EQ(summary(*scheduler.getTask(id)), "Fail|100|task.interrupted|Task interrupted.|{}");
}

TEST_F(Scheduler, RunsAUniqueTaskOnceAtATime) {
  shared::event::CEventHandler goOn;
  std::string first;
  std::string second;
  const auto wait = [&](const Progress&) { goOn.waitForEvents(); };
  ASSERT_TRUE(scheduler.runTask(boost::make_shared<CUniqueTask>("job", wait), first));

  // JOB matches job: names are compared without regard to case. The refused call still fills in
  // the id, that of the run under way.
  EXPECT_FALSE(scheduler.runTask(boost::make_shared<CUniqueTask>("JOB", waitForTheStop), second));
  EXPECT_EQ(second, first);

  goOn.postEvent(0);
  // The name becomes free once the first run has succeeded.
  ASSERT_TRUE(eventually([&] { return scheduler.getTask(first)->getStatus() == ETaskStatus::kSuccess; }));
  EXPECT_TRUE(scheduler.runTask(boost::make_shared<CUniqueTask>("job", waitForTheStop), second));
  EXPECT_NE(second, first);
}

TEST_F(Scheduler, KeepsTheNewestFinishedRunsWithinACountAndAnAge) {
  scheduler.start();
  std::vector<std::string> ids;
  for (int run = 0; run < 5; ++run) {
    // The loop variable hides the method run, hence this->.
    ids.push_back(this->run([](const Progress&) {}));
    outcome(ids.back());
  }
  // Five runs have finished and three may be kept, so the two oldest are gone.
  EXPECT_FALSE(scheduler.getTask(ids[0]));
  EXPECT_FALSE(scheduler.getTask(ids[1]));
  EXPECT_EQ(scheduler.getAllTasks().size(), 3U);

  now += std::chrono::minutes(59);
  EXPECT_TRUE(scheduler.getTask(ids[4]));
  // Exactly one hour after the end. The run was still there at 59 minutes, so reaching the limit
  // is enough to be dropped.
  now += std::chrono::minutes(1);
  EXPECT_FALSE(scheduler.getTask(ids[4]));
  EXPECT_TRUE(scheduler.getAllTasks().empty());
}

TEST_F(Scheduler, LetsAFewRunsWorkAtOnceAndTheOthersWaitTheirTurnWithinABound) {
  // Atomic because several runs increment it, each on its own thread.
  std::atomic<int> begun = 0;
  const auto work = [&](const Progress& progress) {
    ++begun;
    waitForTheStop(progress);
  };
  shared::event::CEventHandler firstGoesOn;
  scheduler.start();
  const auto first = run([&](const Progress&) {
    ++begun;
    firstGoesOn.waitForEvents();
  });
  run(work);
  // Both working places must be taken before more runs are submitted, or the next one would begin
  // instead of waiting.
  ASSERT_TRUE(eventually([&] { return begun == 2; }));

  const auto waiting = run(work);
  std::string unique;
  ASSERT_TRUE(scheduler.runTask(boost::make_shared<CUniqueTask>("once", work), unique));
  // A waiting run already counts as started at 0, but its message stays empty until it begins.
  EXPECT_EQ(summary(*scheduler.getTask(waiting)), "Started|0|||{}");
  std::string again;
  EXPECT_FALSE(scheduler.runTask(boost::make_shared<CUniqueTask>("once", work), again));  // waiting counts as under way
  EXPECT_EQ(again, unique);

  EXPECT_EQ(support::messageOf<shared::exception::CException>([&] { run(work); }),
            "The task job is refused: 2 tasks are under way and 2 wait for their turn, the most that may");
  // Two working and two waiting: the refused run has left no entry.
  EXPECT_EQ(scheduler.getAllTasks().size(), 4U);

  firstGoesOn.postEvent(0);
  outcome(first);
  // The place that the first run frees goes to the run that has waited longest, so begun reaches 3
  // while the unique task still waits.
  EXPECT_TRUE(eventually([&] { return begun == 3; }));
  EXPECT_EQ(scheduler.getTask(waiting)->getMessage(), "task.started");

  scheduler.stop();  // the run that still waits ends without beginning
  EXPECT_EQ(begun, 3);
  EXPECT_EQ(summary(*scheduler.getTask(unique)), "Fail|100|task.interrupted|Task interrupted.|{}");
}

TEST_F(Scheduler, RefusesARunWhoseThreadCannotStartAndGoesOn) {
  // The change of user and the limit apply to a whole process, so they are confined to a child. A
  // fork copies only the calling thread, which is why the scheduler must not have been started
  // before this point.
  const pid_t child = fork();
  if (child == 0) {
    // A user but root has a limit of threads; the saved id lets the child be root again.
    const rlimit oneProcess{1, 1};
    // The user is changed before the limit is set, since the limit on processes does not bind
    // root. Changing to another user needs root to begin with; without it the child ends with code
    // 2.
    if (setresuid(65534, 65534, 0) != 0 || setrlimit(RLIMIT_NPROC, &oneProcess) != 0)
      _exit(2);
    std::string id;
    const auto refusal = support::messageOf<shared::exception::CException>(
        [&] { scheduler.runTask(boost::make_shared<CGenericTask>("job", [](const Progress&) {}), id); });
    // Being root again lifts the effect of the limit, so the next run can get its thread.
    if (refusal != "The task job could not start: no thread is left" || setresuid(0, 0, 0) != 0)
      _exit(3);
    // The refused run must have left nothing behind, and the same scheduler must accept another.
    const bool goesOn = scheduler.getAllTasks().empty() &&
                        scheduler.runTask(boost::make_shared<CGenericTask>("job", [](const Progress&) {}), id);
    // The stop joins the run's thread, which _exit would leave behind.
    scheduler.start();
    scheduler.stop();
    // Leaves without destructors or the test framework's own exit work, which belong to the
    // parent. The codes 2, 3 and 4 tell which step failed.
    _exit(goesOn ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit code, so a normal exit is checked first.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Scheduler, RunsOnAndLogsOnceBesideAnEventLogThatFailsEveryStart) {
  const support::CLogCapture log;
  recorder->isBroken = true;
  scheduler.start();

  for (int turn = 0; turn < 5; ++turn)
    EXPECT_EQ(outcome(run([](const Progress&) {})), "Success|100|task.end||{}");
  // The recorder notes an event before it throws, so this shows that later starts were still
  // offered to the log after the first failure.
  EXPECT_THAT(recorder->events, testing::Each("Started|job|"));
  // Five starts fail to be recorded, but the log tells it once.
  EXPECT_THAT(log.texts(), testing::Contains("The start of the task job could not be recorded : disk full").Times(1));
  EXPECT_FALSE(log.contains("crashed"));
}

}  // namespace
}  // namespace task
