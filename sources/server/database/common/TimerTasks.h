#pragma once

#include <chrono>

#include <Poco/AutoPtr.h>
#include <Poco/Util/Timer.h>

#include "server/database/common/PurgeTask.h"
#include "server/database/common/SummaryDataTask.h"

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
  void startSummaryTask();
  void startPurgeTask();
  void schedule(const Poco::Util::TimerTask::Ptr& task, std::chrono::milliseconds delay,
                std::chrono::milliseconds period);

  Poco::AutoPtr<CSummaryDataTask> m_summaryTask;
  Poco::AutoPtr<CPurgeTask> m_purgeTask;
  Poco::Util::Timer m_timer;
};

}  // namespace database::common
