#pragma once

namespace shared::process {

class CSoftwareStop {
public:
  /// Does what a SIGTERM does, but on the calling thread, which so waits for the application's end. Does nothing when
  /// no stop handler was ever set.
  static void stop();
};

}  // namespace shared::process
