#include "shared/LogOutput.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

namespace shared {

void sendLogsTo(const LogOutput& output, const std::string& logLevel) {
  const int level = Poco::Logger::parseLevel(logLevel);

  auto formatter = Poco::makeAuto<Poco::PatternFormatter>("%H:%M:%S : %T : [%p] : %t");
  formatter->setProperty("times", "local");

  auto file = Poco::makeAuto<Poco::FileChannel>(output.file.string());
  file->setProperty("times", "local");
  file->setProperty("rotation", "daily");
  file->setProperty("archive", "timestamp");
  file->setProperty("compress", "true");
  file->setProperty("purgeCount", "7");
  file->setProperty("rotateOnOpen", output.rotateOnOpen ? "true" : "false");

  auto destinations = Poco::makeAuto<Poco::SplitterChannel>();
  if (output.alsoToConsole)
    destinations->addChannel(Poco::makeAuto<Poco::ConsoleChannel>());
  destinations->addChannel(file);

  // The empty name stands for the root, once that exists, and for all below it.
  Poco::Logger::root();
  Poco::Logger::setChannel("", Poco::makeAuto<Poco::FormattingChannel>(formatter, destinations));
  Poco::Logger::setLevel("", level);
}

}  // namespace shared
