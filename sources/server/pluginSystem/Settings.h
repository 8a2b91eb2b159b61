#pragma once

#include <chrono>
#include <cstddef>

#include "server/tools/OperatingSystem.h"

namespace pluginSystem {

/// How long the server bears with its plugins, and how the System plugin reaches the machine.
struct Settings {
  using Duration = std::chrono::milliseconds;

  /// Between two looks at the states of the instances that the server has just started.
  Duration startCheckPeriod = std::chrono::seconds(2);

  /// From the stop request to the kill, for one instance and at the server's stop.
  Duration stopTimeout = std::chrono::seconds(10);
  Duration stopAllTimeout = std::chrono::seconds(30);

  /// From the stop request, or from the end of a plugin that was not asked to stop, the time in which the values that
  /// it sent before its end are stored; those that still wait then are counted as dropped. Within stopTimeout, with
  /// room to record the end.
  Duration drainTimeout = std::chrono::seconds(7);

  /// From the kill to giving up.
  Duration killTimeout = std::chrono::seconds(20);

  /// For room in a plugin's queue.
  Duration sendTimeout = std::chrono::seconds(5);

  Duration answerTimeout = std::chrono::seconds(10);
  Duration extraQueryTimeout = std::chrono::minutes(10);

  /// Callers that may wait at once for one instance, for an answer or for room in its queue; the next are refused.
  std::size_t waitingCallers = 4;

  tools::COperatingSystem::CommandRunner runCommand = tools::COperatingSystem::runInShell;
};

}  // namespace pluginSystem
