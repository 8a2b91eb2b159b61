/*
 * Makes the log file's folder if it is missing, then directs the logs to the file at the given
 * level. The folder comes first, so a failure there throws before any log setting has changed.
 */
#include "shared/process/VireloSubModuleLogConfiguration.h"

#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "shared/LogOutput.h"

namespace shared::process {

void CVireloSubModuleLogConfiguration::configure(const std::string& logLevel, const boost::filesystem::path& logFile,
                                                 std::uintmax_t maxSize) const {
  const auto folder = logFile.parent_path();
  if (!exists(folder) && !create_directories(folder))
    throw std::runtime_error("Cannot create directory " + folder.string());

  LogOutput output{logFile};
  // Each configuration thus begins with a rotation instead of adding to the file of an earlier
  // run.
  output.rotateOnOpen = true;
  output.maxSize = maxSize;
  sendLogsTo(output, logLevel);
}

}  // namespace shared::process
