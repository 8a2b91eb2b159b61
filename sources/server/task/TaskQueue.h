#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "server/task/GenericTask.h"

namespace task {

/// Makes tasks that work one at a time, in the order in which they were made. Each holds up the later ones until it has
/// run or is destroyed, and may outlive the queue. Any thread may call.
class CTaskQueue {
public:
  CTaskQueue();

  boost::shared_ptr<ITask> makeTask(std::string name, CGenericTask::Work work) const;

private:
  struct Line;
  class CPlace;
  class CQueuedTask;

  const std::shared_ptr<Line> m_line;
};

}  // namespace task
