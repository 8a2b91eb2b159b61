#pragma once

#include <sys/types.h>
#include <unistd.h>

#include "shared/process/ICommandLine.h"

namespace shared::process {

/// The exit status of a child whose program can't be run or whose working directory can't be entered.
constexpr int kCannotRun = 72;

/// Starts a child that nothing watches, for one that must outlive this process; CProcess is for all others. The child
/// leads a process group of its own, whose id is its own. It writes to the two descriptors, and inherits no other but
/// the standard input. The caller reaps it.
/// Throws std::runtime_error when there can be no process at all.
pid_t launch(const ICommandLine& commandLine, int output = STDOUT_FILENO, int error = STDERR_FILENO);

}  // namespace shared::process
