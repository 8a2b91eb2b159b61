#include "server/logging/LogConfiguration.h"

#include "server/logging/RefusalLog.h"
#include "shared/LogOutput.h"

namespace logging {

void CLogConfiguration::configure(const std::string& logLevel, const boost::filesystem::path& folder) {
  shared::LogOutput output{folder / "virelo.log"};
  output.alsoToConsole = true;
  shared::sendLogsTo(output, logLevel);
  shared::CLog::setSourceRule(&CRefusalLog::admitSourceLine);
}

}  // namespace logging
