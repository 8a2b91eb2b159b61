/*
 * Shares a limited number of places among runs. runTask begins a run at once or queues it, and the
 * threads of the runs post begin and end events, which the scheduler's own thread handles one by
 * one. An end event moves the run to the finished ones and gives its place to the next that waits.
 * m_mutex guards these containers, and is released before a run is stopped or its end is
 * announced, as both can take long or call back into other code.
 */
#include "server/task/Scheduler.h"

#include "server/dataAccessLayer/IEventLogger.h"
#include "server/logging/RefusalLog.h"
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

// A run that never began ends as a message; one that cannot be announced is logged, as the run ends either way.
void endUnbegun(CInstance& run, const std::string& message, const std::string& exception) {
  try {
    run.endUnbegun(message, exception);
  } catch (const std::exception& failure) {
    VIRELO_LOG(error) << run.getName() << " could not announce its end : " << failure.what();
  }
}

}  // namespace

CScheduler::CScheduler(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger)
    : CScheduler(std::move(eventLogger), Limits{}, Clock::now) {}

CScheduler::CScheduler(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger, const Limits& limits,
                       std::function<Clock::time_point()> now)
    : m_eventLogger(std::move(eventLogger)),
      m_events(boost::make_shared<shared::event::CEventHandler>()),
      m_limits(limits),
      m_now(std::move(now)) {}

void CScheduler::start() {
  // The last function wakes the loop at a stop request: run() sleeps in waitForEvents and would
  // not look at `stop` before another event came. It holds the event handler itself, and so
  // doesn't need the scheduler.
  m_thread.emplace(
      kLogName, [this](const shared::CStopRequest& stop) { run(stop); },
      [events = m_events] { events->postEvent(kStopEvent); });
}

void CScheduler::stop() {
  if (!m_thread)
    return;
  m_thread->stopLogged(kStopBound);
}

bool CScheduler::runTask(const boost::shared_ptr<ITask>& task, std::string& taskId) {
  // Held until the run is in m_running. Its thread may post its events before that, and
  // findRunning then waits for this lock; otherwise an end event could find no run and be dropped,
  // and the place would stay taken.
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
  // A waiting run is in both containers, so the difference is the number under way: with 11 in
  // m_running and 3 in m_waiting, 8 are under way, and at the default limit the new run waits.
  const bool waits = m_running.size() - m_waiting.size() >= m_limits.working;
  if (waits && m_waiting.size() >= m_limits.waiting)
    throw shared::exception::CException(shared::concat("The task ", task->getName(), " is refused: ", m_limits.working,
                                                       " tasks are under way and ", m_waiting.size(),
                                                       " wait for their turn, the most that may"));
  auto id = shared::CRandom::generateUUID();
  const auto run = boost::make_shared<CInstance>(task, m_events, kTaskEvent, id);
  if (waits) {
    m_waiting.push_back(run);
  } else {
    // The run is in neither container yet, so a failed start leaves nothing to undo.
    try {
      run->begin();
    } catch (const std::exception& exception) {
      VIRELO_LOG_REFUSAL("the server", "tasks whose thread could not start")
          << "The task " << task->getName() << " could not start its thread : " << exception.what();
      throw shared::exception::CException("The task " + task->getName() + " could not start: no thread is left");
    }
  }
  m_running.emplace(id, run);
  taskId = std::move(id);
  return true;
}

boost::shared_ptr<IInstance> CScheduler::getTask(const std::string& taskId) const {
  const std::lock_guard lock(m_mutex);
  if (const auto running = m_running.find(taskId); running != m_running.end())
    return running->second;
  // Runs grow old without an event, so each lookup drops the expired ones itself. This is why the
  // finished containers are mutable.
  forgetOldRuns();
  const auto finished = m_finished.find(taskId);
  return finished != m_finished.end() ? finished->second : nullptr;
}

std::vector<boost::shared_ptr<IInstance>> CScheduler::getAllTasks() const {
  const std::lock_guard lock(m_mutex);
  forgetOldRuns();
  std::vector<boost::shared_ptr<IInstance>> runs;
  runs.reserve(m_running.size() + m_finished.size());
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
  // Done on the scheduler's thread, so whoever waits for that thread waits for the runs too. End
  // events still queued are not needed, as the runs are taken from m_running.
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
  // This pointer outlasts the erasure in retire(), so the map's entry is not the last owner, and
  // the run isn't destroyed, which may mean waiting for its thread, under m_mutex.
  const auto run = findRunning(event.guid);
  if (!run)
    return;
  if (event.hasEnded) {
    retire(run);
    return;
  }
  // Below the floor of free room every start would fail to be recorded: the run goes on, and the log keeps its bound.
  try {
    m_eventLogger->addEvent(ESystemEventCode::kStarted, run->getName(), {});
  } catch (const std::exception& exception) {
    VIRELO_LOG_REFUSAL("the server", "task starts that could not be recorded")
        << "The start of the task " << run->getName()
        << " could not be recorded : " << shared::exception::describe(exception);
  }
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
  const shared::CLogSource from(run->logSource());
  // Comes before the snapshot, so that a run interrupted by this stop has its last report in it,
  // unless it overruns the bound.
  run->stop();
  const auto finished = boost::make_shared<CFinishedInstance>(*run);

  // One lock covers the erasure and the keeping, so a lookup finds the run in one map or the
  // other. The erasure also has to precede beginWaitingRuns, which counts the free places.
  std::unique_lock lock(m_mutex);
  m_running.erase(run->getGuid());
  keep(finished);
  const auto unbegun = beginWaitingRuns();
  lock.unlock();

  // These have left m_waiting but are still in m_running, where getTask finds them until their end
  // is announced and kept.
  for (const auto& failed : unbegun) {
    endUnbegun(*failed, "task.crash", "No thread could be started for the task");
    const std::lock_guard relock(m_mutex);
    m_running.erase(failed->getGuid());
    keep(boost::make_shared<CFinishedInstance>(*failed));
  }
}

// The caller holds m_mutex, as for forgetOldRuns and beginWaitingRuns.
void CScheduler::keep(const boost::shared_ptr<IInstance>& finished) {
  m_finished.emplace(finished->getGuid(), finished);
  m_finishedOrder.emplace_back(m_now(), finished->getGuid());
  forgetOldRuns();
}

void CScheduler::forgetOldRuns() const {
  const auto now = m_now();
  // Ends are appended in the order of a steady clock, so the loop can stop at the first one young
  // enough. With the default limits, the 201st finished run pushes out the oldest, and a run goes
  // as soon as it is exactly one hour old.
  while (!m_finishedOrder.empty() &&
         (m_finishedOrder.size() > m_limits.finished || now - m_finishedOrder.front().first >= m_limits.finishedFor)) {
    m_finished.erase(m_finishedOrder.front().second);
    m_finishedOrder.pop_front();
  }
}

std::vector<boost::shared_ptr<CInstance>> CScheduler::beginWaitingRuns() {
  std::vector<boost::shared_ptr<CInstance>> unbegun;
  // With 10 in m_running and 3 waiting, 7 are under way and one begins, which makes 8. If its
  // start fails it counts in `unbegun` instead, the result is 7 again, and the next one gets its
  // chance.
  while (!m_waiting.empty() && m_running.size() - m_waiting.size() - unbegun.size() < m_limits.working) {
    const auto next = m_waiting.front();
    m_waiting.pop_front();
    try {
      next->begin();
    } catch (const std::exception& exception) {
      VIRELO_LOG_REFUSAL("the server", "tasks whose thread could not start")
          << "The task " << next->getName() << " could not start its thread : " << exception.what();
      unbegun.push_back(next);
    }
  }
  return unbegun;
}

void CScheduler::stopAllRuns() {
  VIRELO_LOG(information) << "Thread is stopping, stop all tasks...";
  std::unique_lock lock(m_mutex);
  // A copy, because retire() erases from m_running while the loops below go through the runs.
  const auto runs = m_running;
  // Emptied before the first retire(), which would otherwise begin waiting runs in the places it
  // frees. They are still in `runs`, and are retired with the others.
  const auto waiting = std::exchange(m_waiting, {});
  lock.unlock();

  for (const auto& run : waiting)
    endUnbegun(*run, "task.interrupted", "Task interrupted.");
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
  // A refusal passes through as an exception, with neither line logged.
  const bool started = scheduler.runTask(task, taskId);
  if (started)
    VIRELO_LOG(information) << "Task : " << task->getName() << " successfully started. TaskId = " << taskId;
  else
    VIRELO_LOG(information) << "Task : " << task->getName() << " is under way already. TaskId = " << taskId;
  return started;
}

}  // namespace task
