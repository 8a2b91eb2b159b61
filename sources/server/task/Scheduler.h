#pragma once

#include <chrono>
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

/// Runs each task on a thread of its own, and remembers every run for as long as it lives. Any thread may run and look
/// up tasks, also before start(); stop() interrupts the runs that are under way and waits for them.
///
/// Only its owner calls start() and stop().
class CScheduler {
public:
  explicit CScheduler(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger);
  CScheduler(const CScheduler&) = delete;
  CScheduler& operator=(const CScheduler&) = delete;

  /// At most once.
  void start();

  /// Waits up to kStopBound for the runs to be retired; a thread that runs on is waited for by the destructor.
  void stop();

  static constexpr std::chrono::seconds kStopBound{100};

  /// False when the task is an IUnique and a run of its name is under way: `taskId` is then that run's.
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
  void stopAllRuns();
  boost::shared_ptr<CInstance> findRunning(const std::string& taskId) const;

  const boost::shared_ptr<dataAccessLayer::IEventLogger> m_eventLogger;
  const boost::shared_ptr<shared::event::CEventHandler> m_events;

  mutable std::mutex m_mutex;  // guards both maps
  std::map<std::string, boost::shared_ptr<CInstance>> m_running;
  std::map<std::string, boost::shared_ptr<IInstance>> m_finished;

  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

/// CScheduler::runTask, with its outcome in the log.
bool runAndLog(CScheduler& scheduler, const boost::shared_ptr<ITask>& task, std::string& taskId);

}  // namespace task
