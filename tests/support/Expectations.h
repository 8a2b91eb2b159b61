#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace support {

/// The message of the Exception that the action throws; any other exception goes on and fails the test.
template <typename Exception = std::exception, typename Action>
std::string messageOf(const Action& action) {
  try {
    action();
  } catch (const Exception& exception) {
    return exception.what();
  }
  return "<nothing thrown>";
}

/// Waits for a state that nothing announces. The limit only ends a test that has failed.
template <typename Condition>
bool eventually(const Condition& holds, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// Whether a thread of this process sleeps, as one that waits for a lock or a condition does, and not for the disk; a
/// thread that has ended does not.
bool isAsleep(pid_t thread);

}  // namespace support
