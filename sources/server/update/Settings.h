#pragma once

#include <chrono>

namespace update {

struct Settings {
  using Duration = std::chrono::milliseconds;

  /// From the start, or the end of a scan, to the next automatic scan.
  Duration checkInterval = std::chrono::hours(12);

  /// How long the script of a server update must keep running before the server stops for it.
  Duration scriptProbation = std::chrono::seconds(5);

  /// From the last report of a server update to the stop, so that the report reaches the clients.
  Duration exitDelay = std::chrono::seconds(1);
};

}  // namespace update
