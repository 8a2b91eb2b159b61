#include "shared/process/VireloSubModuleLogConfiguration.h"

#include <stdexcept>

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <boost/filesystem/operations.hpp>

namespace shared::process {

void CVireloSubModuleLogConfiguration::configure(const std::string& logLevel,
                                                 const boost::filesystem::path& logFile) const {
  const auto folder = logFile.parent_path();
  if (!exists(folder) && !create_directories(folder))
    throw std::runtime_error("Cannot create directory " + folder.string());

  auto formatter = Poco::makeAuto<Poco::PatternFormatter>("%H:%M:%S : %T : [%p] : %t");
  formatter->setProperty("times", "local");

  auto file = Poco::makeAuto<Poco::FileChannel>();
  file->setProperty("times", "local");
  file->setProperty("path", logFile.string());
  file->setProperty("rotation", "daily");
  file->setProperty("archive", "timestamp");
  file->setProperty("compress", "true");
  file->setProperty("purgeCount", "7");
  file->setProperty("rotateOnOpen", "true");

  // The empty name stands for the root and all below it.
  const int level = Poco::Logger::parseLevel(logLevel);
  Poco::Logger::root();
  Poco::Logger::setChannel("", Poco::makeAuto<Poco::FormattingChannel>(formatter, file));
  Poco::Logger::setLevel("", level);
}

}  // namespace shared::process
