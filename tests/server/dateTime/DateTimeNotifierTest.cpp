/*
 * Runs a CDateTimeNotifier on a scripted clock and compares the local times that it posts with the
 * expected minutes. The ticks pass through the notification centre in the service locator to a
 * wait action, from which the test takes them one by one. So the centre has to be in the locator
 * before the observers subscribe.
 */
#include <cstdlib>

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include "server/dateTime/DateTimeNotifier.h"
#include "server/notification/Helpers.h"
#include "shared/ServiceLocator.h"
#include "shared/dateTime/DateTimeContainer.h"
#include "shared/dateTime/IsoTime.h"

namespace {

using shared::dateTime::CDateTimeContainer;

// Throws at each tick it is given; the later ticks must come all the same.
struct FailingObserver : notification::IObserver {
  void observe(const boost::shared_ptr<notification::INotification>&) override { throw std::runtime_error("failed"); }
};

Poco::Timestamp at(int minute, int second, int millisecond = 0) {
  return Poco::DateTime(2024, 1, 1, 10, minute, second, millisecond).timestamp();
}

TEST(DateTimeNotifier, TicksAtWholeMinutesAndFollowsAClockThatWasSet) {
  ::setenv("TZ", "XXX-1", 1);
  ::tzset();
  const auto center = boost::make_shared<notification::CNotificationCenter>();
  shared::CServiceLocator::instance().push(center);
  const auto ticks = boost::make_shared<notification::action::CWaitAction<CDateTimeContainer>>();
  notification::CHelpers::subscribeObserver(
      boost::make_shared<notification::basic::CObserver<CDateTimeContainer>>(ticks));
  notification::CHelpers::subscribeObserver(boost::make_shared<FailingObserver>());

  // The clock is read at the start, then twice a tick: to choose its minute, and to know how long to sleep.
  const std::vector readings{at(15, 42), at(15, 42), at(16, 0), at(15, 59, 999), at(17, 0), at(17, 5),
                             at(18, 0),  at(21, 30), at(22, 0), at(3, 10),       at(4, 0),  at(4, 0)};
  std::size_t next = 0;
  // Once the readings are used up the last one repeats: the clock stands at 10:04:00, and the
  // notifier sleeps towards 10:05 until it is stopped.
  dateTime::CDateTimeNotifier notifier([&] { return readings[std::min(next++, readings.size() - 1)]; });
  notifier.start();

  // Local time is an hour ahead of UTC, so 10:16 gives 111600. The reading 15:59.999 just after
  // that tick must lead to 10:17 and not to 10:16 again. A clock set to 10:21:30 gives 10:22 next,
  // and one set back to 10:03:10 gives 10:04.
  for (const std::string localTime : {"111600", "111700", "111800", "112200", "110400"}) {
    const auto tick = ticks->wait(boost::posix_time::seconds(30));
    ASSERT_TRUE(tick);
    EXPECT_EQ(shared::dateTime::toIsoString(tick->getBoostDateTime()), "20240101T" + localTime);
  }
  notifier.stop();
  EXPECT_FALSE(ticks->wait(boost::posix_time::seconds(0)));
  shared::CServiceLocator::instance().remove(center);
}

}  // namespace
