#pragma once

#include <utility>

#include "server/task/ITask.h"

namespace task {

/// A task made of a name and a function.
class CGenericTask : public ITask {
public:
  using Work = std::function<void(const TaskProgressFunc&)>;

  CGenericTask(std::string name, Work work) : m_name(std::move(name)), m_work(std::move(work)) {}

  std::string getName() const override { return m_name; }
  void doWork(TaskProgressFunc reportProgress) override { m_work(reportProgress); }

private:
  const std::string m_name;
  const Work m_work;
};

/// A task made of a name and a function, which is not started while a run of its name is under way.
class CUniqueGenericTask final : public CGenericTask, public IUnique {
public:
  using CGenericTask::CGenericTask;
};

}  // namespace task
