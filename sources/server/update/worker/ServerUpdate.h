#pragma once

#include "server/task/ITask.h"
#include "server/update/Settings.h"
#include "server/update/worker/Download.h"

namespace update::worker {

/// Starts the script that the server package names, as `sh <script> <our process id> <our folder>/`, and stops the
/// server so that the script can replace it. The unpacked package then stays for the script. After a failure, which it
/// reports itself, nothing stays and the server runs on.
void serverUpdate(const task::ITask::TaskProgressFunc& progress, const Download& download, const Settings& settings);

}  // namespace update::worker
