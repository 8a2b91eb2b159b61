/*
 * Checks how threads are asked to stop and how their waits end, then the service locator and the
 * event handler with its timers. While a CStopPoints object lives, the waits of its thread throw
 * CStopped once a stop is requested; without one, a thread has to watch the request itself or be
 * woken by the callback its owner gave. A stop tells whether the thread ended within its bound,
 * while the destructor waits without one. Tests let promises fix the order of the threads, and use
 * hour-long bounds that are reached only on failure.
 */
#include <atomic>
#include <future>

#include <boost/weak_ptr.hpp>
#include <gmock/gmock.h>

#include "shared/NamedThread.h"
#include "shared/ServiceLocator.h"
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

// A wait with this least of durations only polls: it gives kNoEvent if nothing is due, whereas a
// real wait that runs out gives kTimeout.
const boost::posix_time::time_duration kNoWait(boost::posix_time::min_date_time);

// Each wait is entered once the stop is requested, or at about the time it is: both must end.
TEST(StopPoints, EndTheWaitsOfTheirThreadAtItsStopRequest) {
  const std::vector<std::pair<const char*, std::function<void()>>> waits = {
      {"an event handler", [] { CEventHandler().waitForEvents(); }},
      {"an event handler with a time-out", [] { CEventHandler().waitForEvents(hours(1)); }},
      {"a pause", [] { CStopRequest::pause(1h); }},
      {"a stop point",
       [] {
         // A stop point does not wait, so only its exception can end this loop.
         while (true)
           CStopRequest::throwIfRequested();
       }},
  };
  for (const auto& [what, wait] : waits) {
    for (const bool stopsFirst : {true, false}) {
      support::CLogCapture log;
      std::promise<void> mayWait;
      std::atomic<bool> stopped = false;
      // Before C++20 a lambda may not capture a structured binding itself, hence the capture with
      // an initialiser.
      CNamedThread thread("Waiter", [&, &wait = wait](const CStopRequest& stop) {
        const CStopRequest::CStopPoints stopPoints(stop);
        // Holds the thread back, so that in the first round the request is surely made before the
        // wait begins.
        mayWait.get_future().wait();
        try {
          wait();
        } catch (const CStopped&) {
          stopped = true;
        }
      });
      if (stopsFirst)
        thread.requestStop();
      mayWait.set_value();
      // Without an earlier request this call makes it, while the thread may be just before its
      // wait or already in it.
      EXPECT_TRUE(thread.stop(1h)) << what;
      EXPECT_TRUE(stopped) << what << stopsFirst;
      EXPECT_TRUE(log.texts().empty()) << what;
    }
  }
}

TEST(StopPoints, AreThoseOfTheirScopeAndThreadOnly) {
  std::promise<void> posted;
  // Declared before the thread, whose wake callback posts to it, and so destroyed after it.
  CEventHandler events;
  CNamedThread thread(
      "Waiter",
      [&](const CStopRequest& stop) {
        {
          const CStopRequest::CStopPoints stopPoints(stop);
          EXPECT_EQ(CStopRequest::ofThisThread(), &stop);
        }
        EXPECT_EQ(CStopRequest::ofThisThread(), nullptr);
        EXPECT_EQ(events.waitForEvents(), 1);  // not a stop point any more: the owner's wake ends it
        posted.set_value();
      },
      [&] { events.postEvent(1); });
  // The request is known per thread: this one has none, whatever the other is doing.
  EXPECT_EQ(CStopRequest::ofThisThread(), nullptr);
  EXPECT_TRUE(thread.stop(1h));
  posted.get_future().get();
}

TEST(NamedThread, AThreadThatIsBeingStoppedCanStopAnother) {
  CNamedThread inner("Inner", [](const CStopRequest& stop) {
    const CStopRequest::CStopPoints stopPoints(stop);
    CEventHandler().waitForEvents();
  });
  bool hasStoppedInner = false;
  {
    CNamedThread outer("Outer", [&](const CStopRequest& stop) {
      const CStopRequest::CStopPoints stopPoints(stop);
      try {
        CEventHandler().waitForEvents();
      } catch (const CStopped&) {
        // The stop points are still in force here and the outer thread's own request is pending.
        // The wait for the inner thread must not be ended by it, or CStopped would leave the
        // handler.
        hasStoppedInner = inner.stop(1h);
      }
    });
  }
  // Read only after the scope has ended, since the outer thread's destructor requests the stop and
  // waits for the thread.
  EXPECT_TRUE(hasStoppedInner);
}

TEST(NamedThread, LogsAnExceptionThatEndsTheThreadAndItsStopsIfAsked) {
  support::CLogCapture log;
  CNamedThread thread("Worker", [](const CStopRequest&) { throw std::runtime_error("broken"); });
  EXPECT_TRUE(thread.stopLogged(1h));
  // The two lines come from two threads, so their order is open.
  EXPECT_THAT(log.texts(), testing::UnorderedElementsAre(testing::EndsWith("broken"), "Stopping thread Worker"));
}

// Gives the name of the calling thread, so it must be called on the thread in question. The system
// adds a line break.
std::string ownSystemName() {
  return support::readFile("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
}

TEST(NamedThread, CarriesItsNameInTheLogAndTheSystemAndEndsOnRequest) {
  std::promise<std::pair<std::string, std::string>> names;
  CNamedThread thread("Summary computing task", [&](const CStopRequest& stop) {
    names.set_value({CLog::getCurrentThreadName(), ownSystemName()});
    // waitFor returns true once the stop is requested; after a mere time-out the loop waits on.
    while (!stop.waitFor(1h)) {
    }
  });
  const auto [logName, systemName] = names.get_future().get();
  EXPECT_EQ(logName, "Summary computing task");
  // Linux keeps 15 characters of a thread's name, and the log keeps them all.
  EXPECT_EQ(systemName, "Summary computi\n");
  EXPECT_TRUE(thread.stop(1h));
}

TEST(NamedThread, AStopHonoursItsBoundAndTheOwnerWaitsForTheEnd) {
  support::CLogCapture log(LogPriority::warning);
  std::promise<void> release;
  std::atomic<bool> ended = false;
  {
    // Must outlive the thread, which waits on it and whose wake callback posts to it.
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
    // The request wakes the thread from its first wait, but the second holds it, so the bound runs
    // out.
    EXPECT_FALSE(thread.stop(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Must precede the end of the scope, where the destructor waits for the thread however long it
    // takes.
    release.set_value();
  }
  // The flag is set last in the thread, so seeing it proves that the destructor waited.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(log.texts().empty());
}

TEST(ServiceLocator, GivesTheOldestServiceOfAType) {
  CServiceLocator locator;
  const auto first = boost::make_shared<int>(1);
  // Equal in value to the first, but shared pointers compare by address, so the checks tell the
  // two apart.
  const auto second = boost::make_shared<int>(1);
  locator.push(first);
  locator.push(second);
  EXPECT_EQ(locator.get<int>(), first);
  EXPECT_FALSE(locator.get<char>(/*allowEmpty*/ true));

  locator.remove(first);
  // Removing a service again must do nothing, and above all not take the other one of its type.
  locator.remove(first);
  EXPECT_EQ(locator.get<int>(), second);

  locator.remove(second);
  // The message ends with the type's name as typeid gives it, which is "i" for int with GCC and
  // Clang on Linux.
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
    // Odd ids wait with the greatest duration and even ones with infinity; both must mean a wait
    // without end, without overflowing.
    ASSERT_EQ(handler.waitForEvents(id % 2 ? boost::posix_time::max_date_time : boost::posix_time::pos_infin), id);
    ASSERT_EQ(handler.getEventData<std::string>(), std::to_string(id));
  }
}

TEST(EventHandler, GivesOnlyThePayloadThatWasPosted) {
  CEventHandler handler;
  handler.postEvent(boost::make_shared<event::CEvent<const int>>(5, 42));
  handler.waitForEvents();

  // Asking for the wrong type names the event's id and leaves the event in place, so the reads
  // below still succeed. Constness does not matter to the match.
  EXPECT_EQ(messageOf<exception::CBadConversion>([&] { handler.getEventData<long>(); }),
            "Bad conversion of getEventData : std::bad_cast to 5");
  EXPECT_EQ(handler.getEventData<int>(), 42);
  EXPECT_EQ(handler.getEventData<const int>(), 42);

  // A wait that yields nothing also drops the event received before, so its id and data can no
  // longer be read.
  EXPECT_EQ(handler.waitForEvents(kNoWait), CEventHandler::kNoEvent);
  EXPECT_THROW(handler.getEventId(), exception::CNullReference);
  EXPECT_THROW(handler.getEventData<int>(), exception::CNullReference);
}

TEST(EventHandler, AOneShotTimerFiresOnceAndIsForgotten) {
  CEventHandler handler;
  handler.createTimer(1, CEventTimer::kOneShot, hours(1));
  // A weak pointer does not keep the timer alive, so it shows when the handler has let go of it.
  const boost::weak_ptr<CEventTimer> timer = handler.createTimer(2, CEventTimer::kOneShot, milliseconds(5));

  EXPECT_EQ(handler.waitForEvents(), 2);
  // Long enough for a second firing after 5 ms, if there were one. The timer of an hour is still
  // pending.
  EXPECT_EQ(handler.waitForEvents(milliseconds(20)), CEventHandler::kTimeout);
  EXPECT_TRUE(timer.expired());

  const auto poster = std::async(std::launch::async, [&] { handler.postEvent(3); });
  EXPECT_EQ(handler.waitForEvents(), 3);
}

TEST(EventHandler, APeriodicTimerMakesUpForMissedFirings) {
  CEventHandler handler;
  const auto timer = handler.createTimer(1, CEventTimer::kPeriodic, hours(1));
  timer->stop();
  // Starts the timer with a stop point an hour and a half in the past.
  timer->start(milliseconds(0) - hours(1) - boost::posix_time::minutes(30));
  const auto first = timer->getNextStopPoint();
  // Starting a timer that already runs must change nothing; the stop point checked at the end
  // would otherwise differ.
  timer->start(hours(5));
  handler.postEvent(2);

  // The posted event comes first. The stop points at -1:30 and -0:30 then fire one per wait, and
  // the next, at +0:30, is not due: that is the first plus two hours.
  for (const int expected : {2, 1, 1, CEventHandler::kNoEvent})
    EXPECT_EQ(handler.waitForEvents(kNoWait), expected);
  EXPECT_EQ(timer->getNextStopPoint(), first + hours(2));
}

TEST(EventHandler, APeriodicTimerWithoutAPeriodKeepsThatOfItsStart) {
  CEventHandler handler;
  const auto timer = handler.createTimer(1, CEventTimer::kPeriodic);
  // There is no period to fall back on, so the timer stays idle.
  EXPECT_THROW(timer->start(), exception::CInvalidParameter);
  EXPECT_EQ(handler.waitForEvents(milliseconds(1)), CEventHandler::kTimeout);

  timer->start(milliseconds(2));
  const auto first = timer->getNextStopPoint();
  EXPECT_EQ(handler.waitForEvents(), 1);
  // The next stop point is counted from the last one, not from when its firing was noticed, so
  // delays do not add up.
  EXPECT_EQ(timer->getNextStopPoint(), first + milliseconds(2));
}

TEST(EventHandler, TimePointsFireInTheOrderOfTheirCreation) {
  CEventHandler handler;
  const auto now = currentTime::Provider().now();
  // The time was taken a moment ago and is already past, which is refused, as is infinity below.
  EXPECT_THROW(handler.createTimePoint(0, now), exception::COutOfRange);
  EXPECT_THROW(handler.createTimePoint(0, boost::posix_time::pos_infin), exception::CInvalidParameter);
  // This one is accepted but never fires: the last poll finds nothing.
  handler.createTimePoint(0, boost::posix_time::not_a_date_time);

  const auto soon = currentTime::Provider().now() + milliseconds(1000);
  // Both share one time, and the greater id is created first, so the order cannot come from the
  // ids.
  handler.createTimePoint(2, soon);
  handler.createTimePoint(1, soon);
  EXPECT_EQ(handler.waitForEvents(), 2);
  EXPECT_EQ(handler.waitForEvents(), 1);
  EXPECT_EQ(handler.waitForEvents(kNoWait), CEventHandler::kNoEvent);
}

}  // namespace
}  // namespace shared
