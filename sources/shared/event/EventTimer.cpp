#include "shared/event/EventTimer.h"

#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace shared::event {

CEventTimer::CEventTimer(int id, EPeriodicity periodicity, const boost::posix_time::time_duration& period)
    : m_id(id),
      m_periodicity(periodicity),
      m_takesPeriodFromStart(periodicity == kPeriodic && period.is_not_a_date_time()),
      m_period(period) {
  if (!period.is_not_a_date_time())
    start(period);
}

void CEventTimer::start(const boost::posix_time::time_duration& period) {
  if (m_periodicity == kPeriodic && isStarted())
    return;

  const auto delay = period.is_not_a_date_time() ? m_period : period;
  if (delay.is_not_a_date_time())
    throw exception::CInvalidParameter("no period value was provided to start timer");
  if (m_takesPeriodFromStart)
    m_period = delay;
  m_nextStopPoint = currentTime::Provider().now() + delay;
}

void CEventTimer::stop() {
  m_nextStopPoint = boost::posix_time::not_a_date_time;
}

void CEventTimer::reset() {
  if (m_periodicity == kPeriodic)
    m_nextStopPoint += m_period;
  else
    stop();
}

}  // namespace shared::event
