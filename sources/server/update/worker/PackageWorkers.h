#pragma once

#include <string>

#include "server/task/ITask.h"
#include "server/update/worker/Download.h"
#include "server/update/worker/PackageKind.h"

// The bodies of the package tasks. Each reports its own failure. A name must be a plain name.
namespace update::worker {

/// After a failure, the folder of the kind is as it was.
void installPackage(const task::ITask::TaskProgressFunc& progress, const PackageKind& kind, const Download& download);

/// Stops the package's users for the swap, and starts them again on the new version or, after a failure, on the old.
void updatePackage(const task::ITask::TaskProgressFunc& progress, const PackageKind& kind, const std::string& name,
                   const Download& download);

/// Succeeds too when the package is not installed.
void removePackage(const task::ITask::TaskProgressFunc& progress, const PackageKind& kind, const std::string& name);

}  // namespace update::worker
