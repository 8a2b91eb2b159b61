#include "server/dateTime/DateTimeNotifier.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <boost/make_shared.hpp>

#include "server/notification/Helpers.h"
#include "shared/Log.h"
#include "shared/dateTime/DateTimeContainer.h"

namespace dateTime {
namespace {

using Poco::Timestamp;

constexpr Timestamp::TimeDiff kSecond = 1'000'000;
constexpr Timestamp::TimeDiff MinuteTickPeriod = 60 * kSecond;
constexpr int kToleratedDriftInSeconds = 10;

Timestamp wholeMinuteOf(const Timestamp& moment) {
  return moment - moment.epochMicroseconds() % MinuteTickPeriod;
}

/// After a late tick, or when the clock was set, the ticks start anew from the present minute.
Timestamp tickAfter(const Timestamp& tick, const Timestamp& now) {
  const bool inStep = std::abs((now - tick) / kSecond) <= kToleratedDriftInSeconds;
  return (inStep ? tick : wholeMinuteOf(now)) + MinuteTickPeriod;
}

void post(const Timestamp& tick) {
  try {
    notification::CHelpers::postNotification(
        boost::make_shared<shared::dateTime::CDateTimeContainer>(Poco::DateTime(tick)));
  } catch (...) {
    // One subscriber's failure must not end the ticks.
  }
}

}  // namespace

void CDateTimeNotifier::start() {
  if (m_stopped || m_thread)
    throw Poco::IllegalStateException("A cancelled task must not be rescheduled");
  m_thread.emplace("Minute tick", [this](const shared::CStopRequest& stop) { run(stop); });
}

void CDateTimeNotifier::stop() {
  m_stopped = true;
  m_thread.reset();
}

void CDateTimeNotifier::run(const shared::CStopRequest& stop) const {
  for (auto tick = wholeMinuteOf(m_now());;) {
    tick = tickAfter(tick, m_now());
    VIRELO_LOG(debug) << "DateTimeNotifier : schedule the task @"
                      << Poco::DateTimeFormatter::format(Poco::LocalDateTime(Poco::DateTime(tick)), "%H:%M:%S.%i");
    if (stop.waitFor(std::chrono::microseconds(tick - m_now())))
      return;
    post(tick);
  }
}

}  // namespace dateTime
