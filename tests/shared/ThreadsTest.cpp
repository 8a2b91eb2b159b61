#include <atomic>
#include <future>

#include <boost/weak_ptr.hpp>
#include <gmock/gmock.h>

#include "shared/NamedThread.h"
#include "shared/ServiceLocator.h"
#include "shared/ThreadBase.h"
#include "shared/currentTime/Provider.h"
#include "shared/event/EventHandler.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace shared {
namespace {

using namespace std::chrono_literals;
using boost::posix_time::hours;
using boost::posix_time::milliseconds;
using event::CEventHandler;
using event::CEventTimer;
using support::messageOf;
using testing::ElementsAre;

const boost::posix_time::time_duration kNoWait(boost::posix_time::min_date_time);

class CWorker : public CThreadBase {
public:
  explicit CWorker(std::function<void()> work, std::chrono::milliseconds stopTimeout = 100s)
      : CThreadBase("Worker", false, stopTimeout), m_work(std::move(work)) {}
  ~CWorker() override { stopAndJoin(); }

private:
  void doWork() override { m_work(); }

  const std::function<void()> m_work;
};

TEST(ThreadBase, StopInterruptsAWaitForEvents) {
  support::CLogCapture log;
  std::promise<std::string> name;
  CWorker worker([&] {
    name.set_value(CLog::getCurrentThreadName());
    CEventHandler().waitForEvents();
  });
  worker.stop();
  EXPECT_FALSE(worker.isStopping());

  worker.start();
  EXPECT_EQ(name.get_future().get(), "Worker");
  worker.stop();
  worker.stop();

  EXPECT_TRUE(worker.isStopping());
  EXPECT_THAT(log.texts(), ElementsAre("Stopping thread Worker"));
}

TEST(ThreadBase, LogsAnExceptionThatEndsTheThread) {
  support::CLogCapture log(LogPriority::error);
  CWorker worker([] { throw std::runtime_error("broken"); });
  worker.start();

  EXPECT_TRUE(worker.waitForStop());
  EXPECT_THAT(log.texts(), ElementsAre(testing::EndsWith("broken")));
}

TEST(ThreadBase, AThreadThatOverrunsItsStopKeepsItsObjectAlive) {
  std::promise<void> release;
  auto token = std::make_shared<int>();
  const std::weak_ptr<int> usedByTheThread = token;
  support::CLogCapture log;
  auto worker = boost::make_shared<CWorker>([&, token = std::move(token)] { release.get_future().wait(); }, 10ms);
  worker->start();

  worker->stop();
  worker.reset();
  EXPECT_TRUE(log.contains("Stopping thread Worker fails : timeout. Force kill."));
  EXPECT_FALSE(usedByTheThread.expired());

  release.set_value();
  EXPECT_TRUE(support::eventually([&] { return usedByTheThread.use_count() == 0; }));
}

TEST(ThreadBase, AThreadThatIsBeingStoppedCanStopAnother) {
  CWorker inner([] { CEventHandler().waitForEvents(); });
  inner.start();
  std::promise<void> interrupted;
  bool hasStoppedInner = false;
  CWorker outer([&] {
    interrupted.get_future().wait();
    inner.stop();
    hasStoppedInner = true;
  });
  outer.start();

  outer.requestToStop();
  interrupted.set_value();
  outer.waitForStop();
  EXPECT_TRUE(hasStoppedInner);
}

std::string ownSystemName() {
  return support::readFile("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
}

TEST(NamedThread, CarriesItsNameInTheLogAndTheSystemAndEndsOnRequest) {
  std::promise<std::pair<std::string, std::string>> names;
  CNamedThread thread("Summary computing task", [&](const CStopRequest& stop) {
    names.set_value({CLog::getCurrentThreadName(), ownSystemName()});
    while (!stop.waitFor(1h)) {
    }
  });
  const auto [logName, systemName] = names.get_future().get();
  EXPECT_EQ(logName, "Summary computing task");
  EXPECT_EQ(systemName, "Summary computi\n");
  EXPECT_TRUE(thread.stop(1h));
}

TEST(NamedThread, AStopHonoursItsBoundAndTheOwnerWaitsForTheEnd) {
  support::CLogCapture log(LogPriority::warning);
  std::promise<void> release;
  std::atomic<bool> ended = false;
  {
    CEventHandler elsewhere;
    CNamedThread thread(
        "Stubborn",
        [&](const CStopRequest&) {
          elsewhere.waitForEvents();  // woken by the stop request
          release.get_future().wait();
          ended = true;
        },
        [&] { elsewhere.postEvent(1); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.stop(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    release.set_value();
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(log.texts().empty());
}

TEST(ServiceLocator, GivesTheOldestServiceOfAType) {
  CServiceLocator locator;
  const auto first = boost::make_shared<int>(1);
  const auto second = boost::make_shared<int>(1);
  locator.push(first);
  locator.push(second);
  EXPECT_EQ(locator.get<int>(), first);
  EXPECT_FALSE(locator.get<char>(/*allowEmpty*/ true));

  locator.remove(first);
  locator.remove(first);
  EXPECT_EQ(locator.get<int>(), second);

  locator.remove(second);
  EXPECT_THAT(messageOf<exception::CNullReference>([&] { locator.get<int>(); }),
              testing::EndsWith("Exception details : i\n\n"));
}

TEST(EventHandler, DeliversEventsOfOtherThreadsInOrder) {
  CEventHandler handler;
  constexpr int kCount = 1000;
  const auto poster = std::async(std::launch::async, [&] {
    for (int id = 0; id < kCount; ++id)
      handler.postEvent(id, std::to_string(id));
  });

  for (int id = 0; id < kCount; ++id) {
    ASSERT_EQ(handler.waitForEvents(id % 2 ? boost::posix_time::max_date_time : boost::posix_time::pos_infin), id);
    ASSERT_EQ(handler.getEventData<std::string>(), std::to_string(id));
  }
}

TEST(EventHandler, GivesOnlyThePayloadThatWasPosted) {
  CEventHandler handler;
  handler.postEvent(boost::make_shared<event::CEvent<const int>>(5, 42));
  handler.waitForEvents();

  EXPECT_EQ(messageOf<exception::CBadConversion>([&] { handler.getEventData<long>(); }),
            "Bad conversion of getEventData : std::bad_cast to 5");
  EXPECT_EQ(handler.getEventData<int>(), 42);
  EXPECT_EQ(handler.getEventData<const int>(), 42);

  EXPECT_EQ(handler.waitForEvents(kNoWait), CEventHandler::kNoEvent);
  EXPECT_THROW(handler.getEventId(), exception::CNullReference);
  EXPECT_THROW(handler.getEventData<int>(), exception::CNullReference);
}

TEST(EventHandler, AOneShotTimerFiresOnceAndIsForgotten) {
  CEventHandler handler;
  handler.createTimer(1, CEventTimer::kOneShot, hours(1));
  const boost::weak_ptr<CEventTimer> timer = handler.createTimer(2, CEventTimer::kOneShot, milliseconds(5));

  EXPECT_EQ(handler.waitForEvents(), 2);
  EXPECT_EQ(handler.waitForEvents(milliseconds(20)), CEventHandler::kTimeout);
  EXPECT_TRUE(timer.expired());

  const auto poster = std::async(std::launch::async, [&] { handler.postEvent(3); });
  EXPECT_EQ(handler.waitForEvents(), 3);
}

TEST(EventHandler, APeriodicTimerMakesUpForMissedFirings) {
  CEventHandler handler;
  const auto timer = handler.createTimer(1, CEventTimer::kPeriodic, hours(1));
  timer->stop();
  timer->start(milliseconds(0) - hours(1) - boost::posix_time::minutes(30));
  const auto first = timer->getNextStopPoint();
  timer->start(hours(5));
  handler.postEvent(2);

  for (const int expected : {2, 1, 1, CEventHandler::kNoEvent})
    EXPECT_EQ(handler.waitForEvents(kNoWait), expected);
  EXPECT_EQ(timer->getNextStopPoint(), first + hours(2));
}

TEST(EventHandler, APeriodicTimerWithoutAPeriodKeepsThatOfItsStart) {
  CEventHandler handler;
  const auto timer = handler.createTimer(1, CEventTimer::kPeriodic);
  EXPECT_THROW(timer->start(), exception::CInvalidParameter);
  EXPECT_EQ(handler.waitForEvents(milliseconds(1)), CEventHandler::kTimeout);

  timer->start(milliseconds(2));
  const auto first = timer->getNextStopPoint();
  EXPECT_EQ(handler.waitForEvents(), 1);
  EXPECT_EQ(timer->getNextStopPoint(), first + milliseconds(2));
}

TEST(EventHandler, TimePointsFireInTheOrderOfTheirCreation) {
  CEventHandler handler;
  const auto now = currentTime::Provider().now();
  EXPECT_THROW(handler.createTimePoint(0, now), exception::COutOfRange);
  EXPECT_THROW(handler.createTimePoint(0, boost::posix_time::pos_infin), exception::CInvalidParameter);
  handler.createTimePoint(0, boost::posix_time::not_a_date_time);

  const auto soon = currentTime::Provider().now() + milliseconds(1000);
  handler.createTimePoint(2, soon);
  handler.createTimePoint(1, soon);
  EXPECT_EQ(handler.waitForEvents(), 2);
  EXPECT_EQ(handler.waitForEvents(), 1);
  EXPECT_EQ(handler.waitForEvents(kNoWait), CEventHandler::kNoEvent);
}

}  // namespace
}  // namespace shared
