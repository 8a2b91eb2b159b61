#pragma once

#include <chrono>

namespace automation {

/// How long the server bears with scripts and their interpreters.
struct Settings {
  using Duration = std::chrono::milliseconds;

  Duration ruleStopTimeout = std::chrono::seconds(20);

  /// From the stop request to the kill.
  Duration interpreterStopTimeout = std::chrono::seconds(30);

  Duration answerTimeout = std::chrono::seconds(30);
};

}  // namespace automation
