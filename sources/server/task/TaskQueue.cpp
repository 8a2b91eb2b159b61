/*
 * Keeps tasks in line through a shared list of places: making a task adds its place at the back,
 * and doWork waits until that place is first. A place leaves the list when it is destroyed, which
 * wakes the others to look again. Each place shares ownership of the list, so the queue may go
 * first.
 */
#include "server/task/TaskQueue.h"

#include <condition_variable>
#include <list>
#include <mutex>

#include "shared/NamedThread.h"

namespace task {

struct CTaskQueue::Line {
  std::mutex mutex;  // guards places
  std::condition_variable moved;
  std::list<const CPlace*> places;
};

class CTaskQueue::CPlace {
public:
  explicit CPlace(std::shared_ptr<Line> line) : m_line(std::move(line)) {
    const std::lock_guard lock(m_line->mutex);
    m_line->places.push_back(this);
  }
  CPlace(const CPlace&) = delete;
  CPlace& operator=(const CPlace&) = delete;

  ~CPlace() {
    const std::lock_guard lock(m_line->mutex);
    m_line->places.remove(this);
    m_line->moved.notify_all();
  }

  /// Throws shared::CStopped at the stop request of the calling thread's stop points.
  void waitUntilFirst() const {
    const auto* const stop = shared::CStopRequest::ofThisThread();
    // Locking before the notification keeps a stop request from slipping in between the waiter's
    // check and its sleep, where the wake would be lost.
    const shared::CStopRequest::CWake wake([line = m_line.get()] {
      const std::lock_guard lock(line->mutex);
      line->moved.notify_all();
    });
    std::unique_lock lock(m_line->mutex);
    m_line->moved.wait(lock, [&] { return m_line->places.front() == this || (stop && stop->isRequested()); });
  }

private:
  const std::shared_ptr<Line> m_line;
};

class CTaskQueue::CQueuedTask : public CGenericTask {
public:
  CQueuedTask(std::string name, Work work, const std::shared_ptr<Line>& line)
      : CGenericTask(std::move(name), std::move(work)), m_place(std::make_unique<CPlace>(line)) {}

  void doWork(TaskProgressFunc reportProgress) override {
    // Held locally, the place is given up when doWork returns or throws, even if the task object
    // lives on.
    const auto place = std::move(m_place);
    place->waitUntilFirst();
    // The wait also ends at a stop request, when an earlier task may still be working.
    shared::CStopRequest::throwIfRequested();
    CGenericTask::doWork(std::move(reportProgress));
  }

private:
  std::unique_ptr<CPlace> m_place;
};

CTaskQueue::CTaskQueue() : m_line(std::make_shared<Line>()) {}

boost::shared_ptr<ITask> CTaskQueue::makeTask(std::string name, CGenericTask::Work work) const {
  return boost::make_shared<CQueuedTask>(std::move(name), std::move(work), m_line);
}

}  // namespace task
