/*
 * Drives the tally with a clock that the test moves by hand and checks, line by line, what it logs
 * during an outage of 150 s and at the start of a second one.
 */
#include <gmock/gmock.h>

#include "server/dataAccessLayer/FullDiskTally.h"
#include "support/LogCapture.h"

namespace dataAccessLayer {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

TEST(FullDiskTally, TellsTheFirstFailureThenCountsTheValuesOnceAMinuteAndAllOfThemOnceValuesAreStored) {
  const support::CLogCapture capture;
  CFullDiskTally::Clock::time_point now{};
  CFullDiskTally tally([&now] { return now; }, 60s);
  tally.stored();  // nothing to tell
  tally.failed(3);
  for (int second = 1; second <= 150; ++second) {
    now += 1s;
    tally.failed(2);
  }
  tally.stored();
  tally.stored();
  tally.failed(1);

  // The first line counts nothing; the first minute's has 3 + 60 x 2 = 123 values, the next 60 x 2
  // = 120. The last 30 s add 60, which only the total of 303 tells. The second of the two calls to
  // stored() adds no line.
  EXPECT_THAT(
      capture.texts(),
      ElementsAre("The disk of the database is full : the plugins' values are not stored, and are counted "
                  "every 60 s until they are stored again",
                  "The disk of the database is full : 123 values of the plugins were not stored in the last "
                  "60 s",
                  "The disk of the database is full : 120 values of the plugins were not stored in the last "
                  "60 s",
                  "The plugins' values are stored again : 303 of them were not stored for a full disk, in 150 s",
                  "The disk of the database is full : the plugins' values are not stored, and are counted "
                  "every 60 s until they are stored again"));
}

}  // namespace
}  // namespace dataAccessLayer
