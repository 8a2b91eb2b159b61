#include <thread>

#include <gmock/gmock.h>

#include "shared/Log.h"
#include "support/LogCapture.h"

namespace {

using shared::CLog;
using shared::LogPriority;
using testing::ElementsAre;
using testing::FieldsAre;

TEST(Log, ALineBelowTheLevelIsNotEvenFormatted) {
  const support::CLogCapture log(LogPriority::information);
  int evaluations = 0;
  VIRELO_LOG(debug) << ++evaluations;
  VIRELO_LOG(warning) << "number " << ++evaluations;
  EXPECT_THAT(log.lines(), ElementsAre(FieldsAre(LogPriority::warning, testing::_, "number 1")));
}

TEST(Log, AThreadNameEndsWithItsThread) {
  const support::CLogCapture log;
  std::thread([] {
    CLog::setThreadName("first");
    CLog::setThreadName("second");
    VIRELO_LOG(error) << "named";
  }).join();
  std::thread([] { VIRELO_LOG(trace) << "nameless"; }).join();
  EXPECT_THAT(log.lines(), ElementsAre(FieldsAre(LogPriority::error, "second", "named"),
                                       FieldsAre(LogPriority::trace, "", "nameless")));
}

}  // namespace
