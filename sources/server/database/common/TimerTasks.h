#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <Poco/AutoPtr.h>

#include "server/database/common/PurgeTask.h"
#include "server/database/common/SummaryDataTask.h"
#include "shared/NamedThread.h"

namespace database::common {

/// Runs the summary task and the purge task on one thread while it lives: both at once, then the first at minute 1 of
/// every hour and the second once a day, at a quarter past an hour.
class CTimerTasks {
public:
  CTimerTasks(const boost::shared_ptr<IAcquisitionRequester>& acquisitions,
              const boost::shared_ptr<IKeywordRequester>& keywords, int acquisitionLifetimeInDays,
              CSummaryDataTask::Closed summariesClosed);

  /// Makes a run in progress end early, and waits for it.
  ~CTimerTasks();

  /// From `now` to that minute of the current UTC hour, plus one period.
  static std::chrono::milliseconds delayOfFirstPeriodicRun(std::chrono::system_clock::time_point now,
                                                           std::chrono::minutes minute, std::chrono::hours period);

private:
  using Clock = std::chrono::steady_clock;

  /// A task's runs: at `next`, then at `then`, then each period after it, however late the one before ended.
  struct Schedule {
    CStoppableTask* task;
    Clock::time_point next;
    Clock::time_point then;
    Clock::duration period;
  };

  Schedule summarySchedule(Clock::time_point start);
  Schedule purgeSchedule(Clock::time_point start);
  void run(const shared::CStopRequest& stop);

  Poco::AutoPtr<CSummaryDataTask> m_summaryTask;
  Poco::AutoPtr<CPurgeTask> m_purgeTask;
  std::vector<Schedule> m_schedules;             // the thread's alone once it runs
  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace database::common
