#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace logging {

class CLogConfiguration {
public:
  /// Sends every logger to the console and to virelo.log in the folder, and the lines of a source (shared::CLogSource)
  /// through CRefusalLog's rule. Call it before other threads log. Throws
  /// Poco::InvalidArgumentException for an unknown level.
  static void configure(const std::string& logLevel, const boost::filesystem::path& folder);
};

}  // namespace logging
