#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include <boost/shared_ptr.hpp>

#include "server/task/IInstance.h"
#include "server/task/ITask.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"

namespace shared::event {
class CEventHandler;
}

namespace task {

/// What a run posts to the scheduler, once when it begins and once when it has nothing more to report.
struct CTaskEvent {
  std::string guid;
  bool hasEnded = false;
};

/// A run that waits for its turn or is under way. Its thread starts at begin(), and is stopped when it is destroyed:
/// the task's waits are stop points (shared::CStopRequest::CStopPoints). Any thread may call.
class CInstance final : public IInstance {
public:
  static constexpr std::chrono::seconds kStopBound{100};

  CInstance(boost::shared_ptr<ITask> task, boost::shared_ptr<shared::event::CEventHandler> events, int eventId,
            std::string guid);
  ~CInstance() override;

  /// The source of the lines that the run causes (shared::CLogSource): the one of the thread that made it.
  const std::string& logSource() const { return m_logSource; }

  /// Starts the thread, at most once; throws what starting it threw.
  void begin();

  void requestToStop();

  /// Requests the stop and waits up to kStopBound for the end, the first time. A run that overruns it is waited for by
  /// the destructor. One thread at a time may call.
  void stop();

  /// Ends a run that has not begun, as failed with this message key and text. Throws what announcing it threw.
  void endUnbegun(const std::string& message, const std::string& exception) {
    reportProgress(false, 100.0F, message, exception);
  }

  std::string getGuid() const override { return m_guid; }
  std::optional<float> getProgression() const override { return last(&Report::progression); }
  std::string getMessage() const override { return last(&Report::message); }
  std::string getException() const override { return last(&Report::exception); }
  ETaskStatus getStatus() const override { return last(&Report::status); }
  std::string getName() const override { return m_task->getName(); }
  shared::CDataContainer getTaskData() const override { return last(&Report::taskData); }
  boost::posix_time::ptime getCreationDate() const override { return m_creationDate; }

private:
  struct Report {
    std::optional<float> progression = 0.0F;
    std::string message;
    std::string exception;
    shared::CDataContainer taskData;
    bool running = false;
    ETaskStatus status = ETaskStatus::kStarted;
  };

  template <typename T>
  T last(T Report::*field) const {
    const std::lock_guard lock(m_mutex);
    return m_report.*field;
  }

  void run(const shared::CStopRequest& stop);
  void runTask();
  void runTaskAndReportFailure();

  /// One thread at a time may call.
  void reportProgress(bool running, std::optional<float> progression, const std::string& message,
                      const std::string& exception = {}, const shared::CDataContainer& taskData = {});

  const boost::shared_ptr<ITask> m_task;
  const boost::shared_ptr<shared::event::CEventHandler> m_events;
  const int m_eventId;
  const std::string m_guid;
  const boost::posix_time::ptime m_creationDate;
  const std::string m_logSource = shared::CLogSource::current();

  mutable std::mutex m_mutex;  // guards m_report
  Report m_report;

  std::mutex m_threadMutex;  // guards m_thread and m_isStopped
  bool m_isStopped = false;
  std::optional<shared::CNamedThread> m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace task
