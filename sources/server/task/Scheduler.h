#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/task/IInstance.h"
#include "server/task/ITask.h"
#include "shared/NamedThread.h"

namespace dataAccessLayer {
class IEventLogger;
}
namespace shared::event {
class CEventHandler;
}

namespace task {

class CInstance;

/// Runs each task on a thread of its own, a few at once; the others wait for their turn, without a thread. Keeps the
/// newest finished runs within a count and an age. Any thread may run and look up tasks, also before start(), but a
/// run is retired, and its place given to the next, only once the scheduler has started; stop() interrupts the runs
/// that are under way, ends those that wait, and waits for them.
///
/// Only its owner calls start() and stop().
class CScheduler {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t working = 8;   // runs under way at once
    std::size_t waiting = 64;  // runs that wait for their turn; past them a run is refused
    std::size_t finished = 200;
    std::chrono::seconds finishedFor = std::chrono::hours(1);  // after its end, a finished run is forgotten
  };

  explicit CScheduler(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger);
  CScheduler(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger, const Limits& limits,
             std::function<Clock::time_point()> now);
  CScheduler(const CScheduler&) = delete;
  CScheduler& operator=(const CScheduler&) = delete;

  /// At most once.
  void start();

  /// Waits up to kStopBound for the runs to be retired; a thread that runs on is waited for by the destructor.
  void stop();

  static constexpr std::chrono::seconds kStopBound{100};

  /// False when the task is an IUnique and a run of its name is under way or waits: `taskId` is then that run's. Throws
  /// shared::exception::CException when as many runs wait as the limit lets, or when no thread could be started.
  bool runTask(const boost::shared_ptr<ITask>& task, std::string& taskId);

  /// Empty when no run has this id.
  boost::shared_ptr<IInstance> getTask(const std::string& taskId) const;

  /// The running runs, then the finished ones, each in the order of their ids.
  std::vector<boost::shared_ptr<IInstance>> getAllTasks() const;

private:
  void run(const shared::CStopRequest& stop);
  void handleNextEvent();
  void recordFailure(const std::string& what);
  void retire(const boost::shared_ptr<CInstance>& run);
  void keep(const boost::shared_ptr<IInstance>& finished);
  void forgetOldRuns() const;
  /// Those that could not begin; they are already finished.
  std::vector<boost::shared_ptr<CInstance>> beginWaitingRuns();
  void stopAllRuns();
  boost::shared_ptr<CInstance> findRunning(const std::string& taskId) const;

  const boost::shared_ptr<dataAccessLayer::IEventLogger> m_eventLogger;
  const boost::shared_ptr<shared::event::CEventHandler> m_events;
  const Limits m_limits;
  const std::function<Clock::time_point()> m_now;

  mutable std::mutex m_mutex;                                     // guards the members below
  std::map<std::string, boost::shared_ptr<CInstance>> m_running;  // those under way, and those that wait
  std::deque<boost::shared_ptr<CInstance>> m_waiting;             // in the order of their turns
  mutable std::map<std::string, boost::shared_ptr<IInstance>> m_finished;
  mutable std::deque<std::pair<Clock::time_point, std::string>> m_finishedOrder;  // the oldest end first

  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

/// CScheduler::runTask, with its outcome in the log.
bool runAndLog(CScheduler& scheduler, const boost::shared_ptr<ITask>& task, std::string& taskId);

}  // namespace task
