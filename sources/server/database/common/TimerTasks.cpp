/*
 * Runs two periodic tasks on one thread, which sleeps until the earlier of their next times, runs
 * that task and moves its schedule on. Wall time serves only to find the delay to the first
 * periodic run; the waits themselves use the steady clock.
 */
#include "server/database/common/TimerTasks.h"

#include <algorithm>

#include "shared/Log.h"

namespace database::common {

using namespace std::chrono;

CTimerTasks::CTimerTasks(const boost::shared_ptr<IAcquisitionRequester>& acquisitions,
                         const boost::shared_ptr<IKeywordRequester>& keywords, int acquisitionLifetimeInDays,
                         CSummaryDataTask::Closed summariesClosed)
    : m_summaryTask(new CSummaryDataTask(acquisitions, keywords, std::move(summariesClosed))),
      m_purgeTask(new CPurgeTask(acquisitions, acquisitionLifetimeInDays)) {
  const auto start = Clock::now();
  m_schedules = {summarySchedule(start), purgeSchedule(start)};
  // Started last, as run() reads the schedules without a lock.
  m_thread.emplace("Database timer", [this](const shared::CStopRequest& stop) { run(stop); });
}

CTimerTasks::~CTimerTasks() {
  // Both are told to stop before the thread is ended, which waits for the run in progress.
  m_summaryTask->stop();
  m_purgeTask->stop();
  m_thread.reset();
}

// At 10:30, minute 1 and a period of 1 h give 11:01, so 31 minutes; at 10:00:30 they also give
// 11:01, not 10:01.
milliseconds CTimerTasks::delayOfFirstPeriodicRun(system_clock::time_point now, minutes minute, hours period) {
  return floor<milliseconds>(floor<hours>(now) + minute + period - now);
}

CTimerTasks::Schedule CTimerTasks::summarySchedule(Clock::time_point start) {
  const auto now = system_clock::now();
  const auto delay = delayOfFirstPeriodicRun(now, 1min, 1h);
  const auto hourOfDay = floor<hours>((now + delay).time_since_epoch()) % 24h;
  VIRELO_LOG(information) << "Summary task will happens @" << hourOfDay.count() << ":1";
  VIRELO_LOG(information) << "Next step in " << floor<minutes>(delay).count() << " minutes";
  return {m_summaryTask.get(), start, start + delay, 1h};
}

CTimerTasks::Schedule CTimerTasks::purgeSchedule(Clock::time_point start) {
  return {m_purgeTask.get(), start, start + delayOfFirstPeriodicRun(system_clock::now(), 15min, 24h), 24h};
}

// Of two runs due at once, the summary's goes first.
void CTimerTasks::run(const shared::CStopRequest& stop) {
  const auto byTime = [](const Schedule& left, const Schedule& right) { return left.next < right.next; };
  while (true) {
    auto& due = *std::min_element(m_schedules.begin(), m_schedules.end(), byTime);
    if (stop.waitUntil(due.next))
      return;
    due.task->run();
    // Started at 10:30, the summary has next 10:30 and then 11:01; after the first run they are
    // 11:01 and 12:01.
    due.next = std::exchange(due.then, due.then + due.period);
  }
}

}  // namespace database::common
