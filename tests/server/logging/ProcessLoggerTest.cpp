/*
 * Feeds a child process's output to CVireloSubModuleProcessLogger and compares what reaches the
 * captured log. information() takes the level from square brackets in the line, while error() logs
 * the line whole at error level. Both cut long lines, and lines are dropped once the child's
 * allowance or the room for children's lines is used up.
 */
#include <gmock/gmock.h>

#include "server/logging/LogSizeLimit.h"
#include "server/logging/RefusalLog.h"
#include "server/logging/VireloSubModuleProcessLogger.h"
#include "support/LogCapture.h"

namespace {

using shared::LogPriority;
using testing::_;
using testing::ElementsAre;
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

  // The first pair of brackets names the level, and the text up to its end is dropped, such as
  // 10:00 before [Debug]. Empty brackets mean information, and an unknown name such as [warning]
  // means error. A line without a pair in the right order is logged whole as information.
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
  // The tag and the line end do not count, so only the 4 bytes of the tail are past the kilobyte.
  EXPECT_THAT(log.lines().back(), FieldsAre(LogPriority::warning, _, kilobyte + "... (4 more bytes)"));
  logger.error(kilobyte + std::string(5000000, 'y') + "\n");
  EXPECT_THAT(log.lines().back(), FieldsAre(LogPriority::error, _, kilobyte + "... (5000000 more bytes)"));
}

TEST(ProcessLogger, WritesABoundedNumberOfBytesOfAChildsOutputAMinute) {
  const support::CLogCapture log;
  logging::CVireloSubModuleProcessLogger logger("Plugin.8");
  for (int line = 0; line < 1000; ++line)
    logger.information(std::string(4096, 'x') + "\n");
  const auto written = log.lines().size();
  EXPECT_GE(written, 1U);
  // Each line written keeps 1024 of its 4096 bytes, so the product is the least that the child has
  // put in the log.
  EXPECT_LE(written * 1024, logging::CRefusalLog::kChildBytes);
}

TEST(ProcessLogger, DropsTheLinesForWhichTheLogHasNoRoomAndSaysHowMany) {
  auto& room = logging::CChildLinesRoom::instance();
  const support::CLogCapture log;
  {
    logging::CVireloSubModuleProcessLogger logger("Plugin.7");
    logger.init();
    // Three lines fit but not the fourth, though the four have only 15 letters together: a line is
    // charged for more than its text.
    room.set(200);
    for (const auto* line : {"one", "two", "three", "four", "five"})
      logger.information(line);
    room.set(1000);
    // The first line to get through again is preceded by the count of those lost, here 2.
    logger.error("six");
    // The kilobyte kept of this line is already more than the room, so it is dropped. With the
    // line after it, it makes the second count of 2, which the logger writes when it is destroyed,
    // even with no room left.
    logger.information(std::string(5000, 'x'));
    room.set(0);
    logger.information("seven");
  }
  room.set(std::numeric_limits<std::uintmax_t>::max());

  const auto dropped = [](int count) {
    return std::to_string(count) + " lines were dropped : the log had reached its share of the size limit";
  };
  EXPECT_THAT(log.lines(), ElementsAre(FieldsAre(LogPriority::information, "Plugin.7", "one"),
                                       FieldsAre(LogPriority::information, "Plugin.7", "two"),
                                       FieldsAre(LogPriority::information, "Plugin.7", "three"),
                                       FieldsAre(LogPriority::warning, "Plugin.7", dropped(2)),
                                       FieldsAre(LogPriority::error, "Plugin.7", "six"),
                                       FieldsAre(LogPriority::warning, _, "Plugin.7 : " + dropped(2))));
}

}  // namespace
