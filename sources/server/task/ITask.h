#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shared/DataContainer.h"

namespace task {

/// A long operation, which CScheduler runs on a thread of its own.
class ITask {
public:
  /// Each report replaces the one before. `running` false marks the run as failed, and a progression of 100 or more as
  /// successful; `message` is a key that the web client translates. Any thread may call, and a copy may outlive the
  /// run: what it reports after doWork has ended is dropped.
  using TaskProgressFunc =
      std::function<void(bool running, std::optional<float> progression, const std::string& message,
                         const std::string& exception, const shared::CDataContainer& taskData)>;

  virtual ~ITask() = default;

  virtual std::string getName() const = 0;

  /// Called on the run's thread, before doWork.
  virtual void onSetTaskId(const std::string& /*taskId*/) {}

  /// Throwing fails the run; returning without a verdict makes it successful. The run's waits are stop points: the stop
  /// request arrives as shared::CStopped, so wait only where it can (shared::CStopRequest), and let that exception go.
  virtual void doWork(TaskProgressFunc reportProgress) = 0;
};

/// Marks a task that is not started while a run of the same name is under way.
class IUnique {
public:
  virtual ~IUnique() = default;
};

}  // namespace task
