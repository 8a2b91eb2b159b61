#include "server/database/common/PurgeTask.h"

#include <boost/date_time/posix_time/time_formatters.hpp>

#include "shared/Log.h"

namespace database::common {

CPurgeTask::CPurgeTask(boost::shared_ptr<IAcquisitionRequester> acquisitions, int lifetimeInDays,
                       shared::currentTime::CProvider clock, int datesPerStep, std::chrono::milliseconds pause)
    : m_acquisitions(std::move(acquisitions)),
      m_lifetimeInDays(lifetimeInDays),
      m_clock(std::move(clock)),
      m_datesPerStep(datesPerStep),
      m_pause(pause) {}

void CPurgeTask::run() {
  if (m_lifetimeInDays < 1)
    return;

  shared::CLog::setThreadName("Database purge task");
  try {
    purge();
  } catch (const std::exception& error) {
    VIRELO_LOG(error) << "Error in purging database :" << error.what();
  }
}

void CPurgeTask::purge() {
  // A lifetime that reaches back beyond the calendar must not wrap round into the future.
  const auto today = m_clock.now().date();
  const auto longest = today - boost::gregorian::date(boost::date_time::min_date_time);
  const boost::posix_time::ptime purgeDate(today - std::min(boost::gregorian::days(m_lifetimeInDays), longest));

  VIRELO_LOG(information) << "Start purging database : removing acquisition of more than " << m_lifetimeInDays
                          << " days : prior to " << to_simple_string(purgeDate);
  while (!isStopped()) {
    VIRELO_LOG(trace) << "Do a purge step...";
    if (m_acquisitions->purgeAcquisitions(purgeDate, m_datesPerStep) == 0)
      break;
    sleepUnlessStopped(m_pause);
  }
  VIRELO_LOG(information) << "End of purging database";
}

}  // namespace database::common
