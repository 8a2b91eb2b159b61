#pragma once

#include <optional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "server/task/TaskStatus.h"
#include "shared/DataContainer.h"

namespace task {

/// One run of a task, as of its last report. Any thread may call; two calls may see two different reports.
class IInstance {
public:
  virtual ~IInstance() = default;

  virtual std::string getGuid() const = 0;
  virtual std::optional<float> getProgression() const = 0;
  virtual std::string getMessage() const = 0;
  virtual std::string getException() const = 0;
  virtual ETaskStatus getStatus() const = 0;
  virtual std::string getName() const = 0;
  virtual shared::CDataContainer getTaskData() const = 0;
  virtual boost::posix_time::ptime getCreationDate() const = 0;
};

}  // namespace task
