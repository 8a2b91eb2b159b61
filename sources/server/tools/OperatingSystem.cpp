/*
 * Flushes the file systems' buffers, then passes the shutdown or reboot command to a runner that
 * callers may replace; a status of 0 counts as success.
 */
#include "server/tools/OperatingSystem.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "shared/Log.h"

namespace tools {

bool COperatingSystem::shutdown(bool reboot, const CommandRunner& run) {
  ::sync();
  const auto status = run(shutdownCommand(reboot));
  if (status != 0)
    VIRELO_LOG(error) << "Error when try to shutdown/reboot : " << std::generic_category().message(status);
  return status == 0;
}

int COperatingSystem::runInShell(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace tools
