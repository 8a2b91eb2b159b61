#include "support/Expectations.h"

#include "support/TempFolder.h"

namespace support {

bool isAsleep(pid_t thread) {
  return readFile("/proc/self/task/" + std::to_string(thread) + "/status").find("(sleeping)") != std::string::npos;
}

}  // namespace support
