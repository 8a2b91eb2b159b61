#include "server/task/Scheduler.h"

#include "server/dataAccessLayer/IEventLogger.h"
#include "server/task/Instance.h"
#include "server/task/InstanceSnapshot.h"
#include "shared/Log.h"
#include "shared/Random.h"
#include "shared/Text.h"
#include "shared/event/EventHandler.h"
#include "shared/exception/Exception.h"

namespace task {
namespace {

using database::entities::ESystemEventCode;

constexpr int kTaskEvent = 0;
constexpr int kStopEvent = 1;
constexpr auto kLogName = "taskScheduler";

}  // namespace

CScheduler::CScheduler(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger)
    : m_eventLogger(std::move(eventLogger)), m_events(boost::make_shared<shared::event::CEventHandler>()) {}

void CScheduler::start() {
  m_thread.emplace(
      kLogName, [this](const shared::CStopRequest& stop) { run(stop); },
      [events = m_events] { events->postEvent(kStopEvent); });
}

void CScheduler::stop() {
  if (!m_thread)
    return;
  VIRELO_LOG(information) << "Stopping thread " << m_thread->name();
  if (!m_thread->stop(kStopBound))
    VIRELO_LOG(warning) << "Stopping thread " << m_thread->name() << " fails : timeout. It is waited for at the end.";
}

bool CScheduler::runTask(const boost::shared_ptr<ITask>& task, std::string& taskId) {
  const std::lock_guard lock(m_mutex);
  if (dynamic_cast<const IUnique*>(task.get())) {
    for (const auto& [id, run] : m_running) {
      // A client that has seen a run's verdict may start the next at once, before this one has been retired.
      if (run->getStatus() == ETaskStatus::kStarted && shared::equalsIgnoringCase(run->getName(), task->getName())) {
        taskId = id;
        return false;
      }
    }
  }
  taskId = shared::CRandom::generateUUID();
  m_running.emplace(taskId, boost::make_shared<CInstance>(task, m_events, kTaskEvent, taskId));
  return true;
}

boost::shared_ptr<IInstance> CScheduler::getTask(const std::string& taskId) const {
  const std::lock_guard lock(m_mutex);
  if (const auto running = m_running.find(taskId); running != m_running.end())
    return running->second;
  const auto finished = m_finished.find(taskId);
  return finished != m_finished.end() ? finished->second : nullptr;
}

std::vector<boost::shared_ptr<IInstance>> CScheduler::getAllTasks() const {
  const std::lock_guard lock(m_mutex);
  std::vector<boost::shared_ptr<IInstance>> runs;
  for (const auto& [id, run] : m_running)
    runs.push_back(run);
  for (const auto& [id, run] : m_finished)
    runs.push_back(run);
  return runs;
}

void CScheduler::run(const shared::CStopRequest& stop) {
  while (!stop.isRequested()) {
    try {
      handleNextEvent();
    } catch (const std::exception& exception) {
      const auto text = shared::exception::describe(exception);
      VIRELO_LOG(error) << "taskScheduler crashed in doWork with exception : " << text;
      recordFailure("Crashed in doWork with exception " + text);
    } catch (...) {
      VIRELO_LOG(error) << "task scheduler unkonwn exception";
      recordFailure("crash with unknown exception.");
    }
  }
  stopAllRuns();
}

void CScheduler::handleNextEvent() {
  const int eventId = m_events->waitForEvents();
  if (eventId == kStopEvent)
    return;
  if (eventId != kTaskEvent) {
    VIRELO_LOG(error) << "Unknown message id " << eventId;
    return;
  }
  const auto event = m_events->getEventData<CTaskEvent>();
  const auto run = findRunning(event.guid);
  if (!run)
    return;
  if (event.hasEnded)
    retire(run);
  else
    m_eventLogger->addEvent(ESystemEventCode::kStarted, run->getName(), {});
}

void CScheduler::recordFailure(const std::string& what) {
  // The event logger is the likeliest cause of the failure, and the loop must outlast it.
  try {
    m_eventLogger->addEvent(ESystemEventCode::kThreadFailed, kLogName, what);
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "taskScheduler could not record its failure : " << shared::exception::describe(exception);
  }
}

void CScheduler::retire(const boost::shared_ptr<CInstance>& run) {
  run->stop();
  const auto finished = boost::make_shared<CFinishedInstance>(*run);

  const std::lock_guard lock(m_mutex);
  m_finished.emplace(run->getGuid(), finished);
  m_running.erase(run->getGuid());
}

void CScheduler::stopAllRuns() {
  VIRELO_LOG(information) << "Thread is stopping, stop all tasks...";
  std::unique_lock lock(m_mutex);
  const auto runs = m_running;
  lock.unlock();

  // All are asked first, or a run that waits for its turn would begin when the one before it ends.
  for (const auto& [id, run] : runs)
    run->requestToStop();
  // Retiring lets go of the task, which may hold a service that holds this scheduler.
  for (const auto& [id, run] : runs)
    retire(run);
}

boost::shared_ptr<CInstance> CScheduler::findRunning(const std::string& taskId) const {
  const std::lock_guard lock(m_mutex);
  const auto found = m_running.find(taskId);
  return found != m_running.end() ? found->second : nullptr;
}

bool runAndLog(CScheduler& scheduler, const boost::shared_ptr<ITask>& task, std::string& taskId) {
  const bool started = scheduler.runTask(task, taskId);
  if (started)
    VIRELO_LOG(information) << "Task : " << task->getName() << " successfully started. TaskId = " << taskId;
  else
    VIRELO_LOG(error) << "Task : " << task->getName() << " fail to start";
  return started;
}

}  // namespace task
