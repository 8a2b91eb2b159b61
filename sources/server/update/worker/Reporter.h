#pragma once

#include <exception>
#include <string>

#include "server/task/ITask.h"

namespace update::worker {

/// Reports a worker's progress under the keys "<subject>.<step>".
struct Reporter {
  const task::ITask::TaskProgressFunc& progress;
  std::string subject;
  shared::CDataContainer data = {};

  void step(float progression, const std::string& name) const { step(progression, name, data); }
  void step(float progression, const std::string& name, const shared::CDataContainer& otherData) const {
    progress(true, progression, subject + "." + name, {}, otherData);
  }

  /// Logs "Fail to <action> : <reason>", and fails the run with the step "<stage>Failed".
  void fail(const std::string& stage, const std::string& action, const std::exception& reason) const;
};

}  // namespace update::worker
