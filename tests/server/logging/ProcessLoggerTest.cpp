#include <gmock/gmock.h>

#include "server/logging/VireloSubModuleProcessLogger.h"
#include "support/LogCapture.h"

namespace {

using shared::LogPriority;
using testing::_;
using testing::FieldsAre;

TEST(ProcessLogger, LogsAChildsLineAtTheLevelThatItNames) {
  const struct {
    const char* line;
    LogPriority priority;
    const char* text;
  } cases[] = {{"[Warning] low battery\r\n", LogPriority::warning, " low battery"},
               {"10:00 [Debug]a [b]", LogPriority::debug, "a [b]"},
               {"[] nameless", LogPriority::information, " nameless"},
               {"[warning] wrong case", LogPriority::error, " wrong case"},
               {"] plain [\r", LogPriority::information, "] plain ["}};
  const support::CLogCapture log;
  logging::CVireloSubModuleProcessLogger logger("Plugin.7");
  logger.init();

  for (const auto& [line, priority, text] : cases) {
    logger.information(line);
    EXPECT_THAT(log.lines().back(), FieldsAre(priority, "Plugin.7", text));
  }
  logger.error("[Debug] on the standard error\n");
  EXPECT_THAT(log.lines().back(), FieldsAre(LogPriority::error, "Plugin.7", "[Debug] on the standard error"));
}

TEST(ProcessLogger, KeepsAKilobyteOfALongLine) {
  const std::string kilobyte(1024, 'x');
  const support::CLogCapture log;
  logging::CVireloSubModuleProcessLogger logger("Plugin.7");

  logger.information("[Warning]" + kilobyte + "tail\n");
  EXPECT_THAT(log.lines().back(), FieldsAre(LogPriority::warning, _, kilobyte + "... (4 more bytes)"));
  logger.error(kilobyte + std::string(5000000, 'y') + "\n");
  EXPECT_THAT(log.lines().back(), FieldsAre(LogPriority::error, _, kilobyte + "... (5000000 more bytes)"));
}

}  // namespace
