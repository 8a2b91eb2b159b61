#include "server/database/common/PurgeTask.h"

#include <boost/date_time/posix_time/time_formatters.hpp>

#include "server/database/common/Steps.h"
#include "shared/Log.h"

namespace database::common {
namespace {

constexpr int kMostValuesPerChunk = 100'000;

}  // namespace

CPurgeTask::CPurgeTask(boost::shared_ptr<IAcquisitionRequester> acquisitions, int lifetimeInDays,
                       shared::currentTime::CProvider clock, int firstStep, std::chrono::milliseconds pause,
                       int mostPerStep)
    : m_acquisitions(std::move(acquisitions)),
      m_lifetimeInDays(lifetimeInDays),
      m_clock(std::move(clock)),
      m_firstStep(firstStep),
      m_pause(pause),
      m_mostPerStep(mostPerStep) {}

// The values of removed keywords are left behind only by a stop in the middle of their removal, which the run at the
// next start finishes, whatever the lifetime.
void CPurgeTask::run() {
  shared::CLog::setThreadName("Database purge task");
  try {
    if (m_lifetimeInDays >= 1)
      purge();
    m_acquisitions->removeForgottenValues();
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
  CSteps chunks(m_firstStep, kMostValuesPerChunk);
  std::optional<boost::posix_time::ptime> deletedUpTo;
  const auto goesOn = [this] { return !isStopped(); };
  while (goesOn()) {
    VIRELO_LOG(trace) << "Do a purge step...";
    if (!m_acquisitions->purgeAcquisitionsStep(purgeDate, chunks, deletedUpTo, m_mostPerStep, goesOn))
      break;
    sleepUnlessStopped(m_pause);
  }
  if (!isStopped())
    m_acquisitions->releaseFreeSpace();
  VIRELO_LOG(information) << "End of purging database";
}

}  // namespace database::common
