#include "support/Expectations.h"

#include <fstream>
#include <sstream>

namespace support {

// A thread that has ended has no status left to read, and is not asleep.
bool isAsleep(pid_t thread) {
  std::ifstream stream("/proc/self/task/" + std::to_string(thread) + "/status");
  std::ostringstream status;
  status << stream.rdbuf();
  return stream && status.str().find("(sleeping)") != std::string::npos;
}

}  // namespace support
