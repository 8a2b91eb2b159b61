/*
 * Takes one task through its run on a thread of its own. begin() starts run(), which posts a begin
 * event, lets the task work and posts an end event, on which the scheduler retires the run.
 * Progress from the task and verdicts from the handlers here both pass through reportProgress,
 * which replaces the guarded report and sends a snapshot of it as a notification, while other
 * threads read the same report through the getters.
 */
#include "server/task/Instance.h"

#include <memory>
#include <utility>

#include "server/notification/Helpers.h"
#include "server/task/InstanceSnapshot.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/currentTime/Provider.h"
#include "shared/event/EventHandler.h"
#include "shared/exception/Exception.h"

namespace task {
namespace {

/// Lends a progress function to a task. The copies that it hands out pass on one report at a time, and none once the
/// loan has ended.
class CProgressLoan {
public:
  explicit CProgressLoan(ITask::TaskProgressFunc target) { m_state->target = std::move(target); }
  CProgressLoan(const CProgressLoan&) = delete;
  CProgressLoan& operator=(const CProgressLoan&) = delete;

  // Waits for a report that is being passed on, so that none still uses the target's owner once
  // the loan is gone.
  ~CProgressLoan() {
    const std::lock_guard lock(m_state->mutex);
    m_state->target = nullptr;
  }

  // The function shares the state, so a copy that outlives the loan finds an empty target rather
  // than a destroyed one.
  ITask::TaskProgressFunc function() const {
    return [state = m_state](const auto&... report) {
      const std::lock_guard lock(state->mutex);
      if (state->target)
        state->target(report...);
    };
  }

private:
  struct State {
    std::mutex mutex;  // guards target, and is held while it runs
    ITask::TaskProgressFunc target;
  };

  const std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

CInstance::CInstance(boost::shared_ptr<ITask> task, boost::shared_ptr<shared::event::CEventHandler> events, int eventId,
                     std::string guid)
    : m_task(std::move(task)),
      m_events(std::move(events)),
      m_eventId(eventId),
      m_guid(std::move(guid)),
      m_creationDate(shared::currentTime::Provider().now()) {}

CInstance::~CInstance() {
  stop();
}

void CInstance::begin() {
  const std::lock_guard lock(m_threadMutex);
  if (!m_thread)
    m_thread.emplace("Task " + m_task->getName(), [this](const shared::CStopRequest& stop) { run(stop); });
}

void CInstance::requestToStop() {
  const std::lock_guard lock(m_threadMutex);
  if (m_thread)
    m_thread->requestStop();
}

void CInstance::stop() {
  std::unique_lock lock(m_threadMutex);
  // Without a thread the flag stays unset, so a stop() before begin() doesn't use up the one wait.
  if (!m_thread || std::exchange(m_isStopped, true))
    return;
  auto& thread = *m_thread;  // stays until the destructor
  // The wait may last as long as kStopBound, and requestToStop() needs this mutex meanwhile.
  lock.unlock();
  thread.stopLogged(kStopBound);
}

void CInstance::run(const shared::CStopRequest& stop) {
  const shared::CStopRequest::CStopPoints stopPoints(stop);
  shared::CLog::setThreadName(getName());
  const shared::CLogSource from(m_logSource);
  m_events->postEvent(m_eventId, CTaskEvent{m_guid, false});
  try {
    runTaskAndReportFailure();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << getName() << " could not announce its failure : " << exception.what();
  }
  // Reached also when announcing the failure threw: without this event the run would stay in the
  // scheduler's m_running and keep its place.
  m_events->postEvent(m_eventId, CTaskEvent{m_guid, true});
}

void CInstance::runTaskAndReportFailure() {
  try {
    runTask();
  } catch (const shared::CStopped&) {
    const shared::CLogSource fromTheStop({});  // only the server's stop interrupts a run
    VIRELO_LOG(error) << getName() << " didn't catch boost::thread_interrupted.";
    reportProgress(false, 100.0F, "task.interrupted", "Task interrupted.");
  } catch (const std::exception& exception) {
    const auto text = shared::exception::describe(exception);
    VIRELO_LOG(error) << getName() << " crashed in doWork with exception : " << text;
    reportProgress(false, 100.0F, "task.crash", text);
  } catch (...) {
    VIRELO_LOG(error) << getName() << " crashed in doWork with unknown exception.";
    reportProgress(false, 100.0F, "task.unknownError", "unknown exception not catched");
  }
}

void CInstance::runTask() {
  reportProgress(true, 0.0F, "task.started");
  m_task->onSetTaskId(m_guid);
  {
    // The loan ends with this block, so a thread that the task left behind can't report at the
    // same time as the lines below, or after them.
    const CProgressLoan loan([this](const auto&... report) { reportProgress(report...); });
    m_task->doWork(loan.function());
  }
  // A last report of 40 with `running` true leaves kStarted, and is completed here to 100 and
  // kSuccess. A last report with `running` false stands as it is.
  if (last(&Report::running) && getStatus() != ETaskStatus::kSuccess)
    reportProgress(true, 100.0F, "task.end");
}

void CInstance::reportProgress(bool running, std::optional<float> progression, const std::string& message,
                               const std::string& exception, const shared::CDataContainer& taskData) {
  {
    const std::lock_guard lock(m_mutex);
    // Starts from the previous status, so 100 followed by 50 stays kSuccess. The negated
    // comparison below counts NaN as 100 or more.
    auto status = m_report.status;
    if (!running)
      status = ETaskStatus::kFail;
    else if (progression && !(*progression < 100))
      status = ETaskStatus::kSuccess;
    m_report = {progression, message, exception, taskData, running, status};
  }
  VIRELO_LOG(debug) << getName() << " report progression " << (progression ? shared::concat(*progression) : "none")
                    << " with message " << message;
  // The snapshot reads through the getters, which lock m_mutex, so the block above must have
  // released it.
  notification::CHelpers::postNotification(boost::make_shared<CInstanceNotificationData>(*this));
}

}  // namespace task
