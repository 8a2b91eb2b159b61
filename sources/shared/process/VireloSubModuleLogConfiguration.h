#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace shared::process {

class CVireloSubModuleLogConfiguration {
public:
  /// Sends every logger of a child module to a file that is rotated daily, and makes its folder as needed.
  void configure(const std::string& logLevel, const boost::filesystem::path& logFile) const;
};

}  // namespace shared::process
