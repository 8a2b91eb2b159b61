#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace shared::process {

class CVireloSubModuleLogConfiguration {
public:
  /// Sends every logger of a child module to a file that is rotated daily, and makes its folder as needed. Past
  /// maxSize, unless it is 0, the lines are dropped until the file has room again, and the next says how many.
  void configure(const std::string& logLevel, const boost::filesystem::path& logFile, std::uintmax_t maxSize = 0) const;
};

}  // namespace shared::process
