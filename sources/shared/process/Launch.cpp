#include "shared/process/Launch.h"

#include <fcntl.h>

#include <csignal>
#include <stdexcept>

#include "shared/Log.h"

namespace shared::process {
namespace {

// Between fork and exec only async-signal-safe calls are allowed: another thread may have held the heap's lock.

bool redirect(int descriptor, int standardDescriptor) {
  if (descriptor != standardDescriptor)
    return ::dup2(descriptor, standardDescriptor) >= 0;
  ::fcntl(descriptor, F_SETFD, 0);
  return true;
}

/// POCO blocks these in its threads, and both the mask and an ignored signal would outlast the exec.
void restoreSignals() {
  for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
    std::signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void becomeChild(char* const* arguments, const std::string& folder, int output, int error) {
  ::setpgid(0, 0);
  restoreSignals();
  if (redirect(output, STDOUT_FILENO) && redirect(error, STDERR_FILENO) &&
      (folder.empty() || ::chdir(folder.c_str()) == 0)) {
    ::closefrom(STDERR_FILENO + 1);
    ::execvp(arguments[0], arguments);
  }
  ::_exit(kCannotRun);
}

}  // namespace

pid_t launch(const ICommandLine& commandLine, int output, int error) {
  const auto& folder = commandLine.workingDirectory();
  VIRELO_LOG(debug) << "Start process " << commandLine.executable() << " from " << folder;

  std::vector<char*> arguments{const_cast<char*>(commandLine.executable().c_str())};
  for (const auto& argument : commandLine.args())
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0)
    throw std::runtime_error("Unable to start process, System exception");
  if (child == 0)
    becomeChild(arguments.data(), folder, output, error);
  ::setpgid(child, child);  // the child does it too, but whoever kills its group may come before
  return child;
}

}  // namespace shared::process
