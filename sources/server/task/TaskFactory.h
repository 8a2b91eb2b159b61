#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "server/task/ITask.h"
#include "shared/exception/Exception.h"

namespace task {

class CTaskFactory {
public:
  /// Refuses every type: each task needs arguments, and is started by the service that has them.
  [[noreturn]] static boost::shared_ptr<ITask> createTask(const std::string& type) {
    throw shared::exception::CException("Can't create a task using type: " + type);
  }
};

}  // namespace task
