#include "server/task/TaskQueue.h"

#include <list>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace task {

struct CTaskQueue::Line {
  boost::mutex mutex;               // guards places
  boost::condition_variable moved;  // Boost's, because the wait must end on a stop request
  std::list<const CPlace*> places;
};

class CTaskQueue::CPlace {
public:
  explicit CPlace(std::shared_ptr<Line> line) : m_line(std::move(line)) {
    const boost::lock_guard lock(m_line->mutex);
    m_line->places.push_back(this);
  }
  CPlace(const CPlace&) = delete;
  CPlace& operator=(const CPlace&) = delete;

  ~CPlace() {
    const boost::lock_guard lock(m_line->mutex);
    m_line->places.remove(this);
    m_line->moved.notify_all();
  }

  void waitUntilFirst() const {
    boost::unique_lock lock(m_line->mutex);
    m_line->moved.wait(lock, [this] { return m_line->places.front() == this; });
  }

private:
  const std::shared_ptr<Line> m_line;
};

class CTaskQueue::CQueuedTask : public CGenericTask {
public:
  CQueuedTask(std::string name, Work work, const std::shared_ptr<Line>& line)
      : CGenericTask(std::move(name), std::move(work)), m_place(std::make_unique<CPlace>(line)) {}

  void doWork(TaskProgressFunc reportProgress) override {
    const auto place = std::move(m_place);
    place->waitUntilFirst();
    boost::this_thread::interruption_point();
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
