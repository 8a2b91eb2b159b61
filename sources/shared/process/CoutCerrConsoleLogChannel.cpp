/*
 * Writes log messages to the console one at a time, flushing after each. Poco gives graver
 * priorities lower numbers, hence the <= that picks the standard error.
 */
#include "shared/process/CoutCerrConsoleLogChannel.h"

#include <iostream>
#include <mutex>

#include <Poco/Message.h>

namespace shared::process {

void CCoutCerrConsoleLogChannel::log(const Poco::Message& message) {
  // Static, so that all channels share it, as they share the two streams.
  static std::mutex consoleMutex;
  const std::lock_guard lock(consoleMutex);
  (message.getPriority() <= Poco::Message::PRIO_ERROR ? std::cerr : std::cout) << message.getText() << std::endl;
}

}  // namespace shared::process
