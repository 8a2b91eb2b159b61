#include "server/database/common/TimerTasks.h"

#include "shared/Log.h"

namespace database::common {

using namespace std::chrono;

CTimerTasks::CTimerTasks(const boost::shared_ptr<IAcquisitionRequester>& acquisitions,
                         const boost::shared_ptr<IKeywordRequester>& keywords, int acquisitionLifetimeInDays,
                         CSummaryDataTask::Closed summariesClosed)
    : m_summaryTask(new CSummaryDataTask(acquisitions, keywords, std::move(summariesClosed))),
      m_purgeTask(new CPurgeTask(acquisitions, acquisitionLifetimeInDays)) {
  startSummaryTask();
  startPurgeTask();
}

CTimerTasks::~CTimerTasks() {
  m_summaryTask->stop();
  m_purgeTask->stop();
}

milliseconds CTimerTasks::delayOfFirstPeriodicRun(system_clock::time_point now, minutes minute, hours period) {
  return floor<milliseconds>(floor<hours>(now) + minute + period - now);
}

void CTimerTasks::startSummaryTask() {
  const auto now = system_clock::now();
  const auto delay = delayOfFirstPeriodicRun(now, 1min, 1h);
  const auto hourOfDay = floor<hours>((now + delay).time_since_epoch()) % 24h;
  VIRELO_LOG(information) << "Summary task will happens @" << hourOfDay.count() << ":1";
  VIRELO_LOG(information) << "Next step in " << floor<minutes>(delay).count() << " minutes";
  schedule(m_summaryTask, delay, 1h);
}

void CTimerTasks::startPurgeTask() {
  schedule(m_purgeTask, delayOfFirstPeriodicRun(system_clock::now(), 15min, 24h), 24h);
}

void CTimerTasks::schedule(const Poco::Util::TimerTask::Ptr& task, milliseconds delay, milliseconds period) {
  m_timer.schedule(task, Poco::Clock());
  m_timer.scheduleAtFixedRate(task, static_cast<long>(delay.count()), static_cast<long>(period.count()));
}

}  // namespace database::common
