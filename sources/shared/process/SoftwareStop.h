#pragma once

namespace shared::process {

class CSoftwareStop {
public:
  /// Does what a SIGTERM does, and returns at once. Does nothing without a stop handler.
  static void stop();
};

}  // namespace shared::process
