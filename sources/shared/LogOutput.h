#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace shared {

struct LogOutput {
  boost::filesystem::path file;  // rotated daily; the last seven are kept, compressed
  bool rotateOnOpen = false;
  bool alsoToConsole = false;
  std::uintmax_t maxSize = 0;  // of the file, past which lines are dropped; 0 for no limit
};

/// Gives every logger, present and future, this output and level. Call it before other threads log. Throws
/// Poco::InvalidArgumentException for an unknown level.
void sendLogsTo(const LogOutput& output, const std::string& logLevel);

}  // namespace shared
