/*
 * Runs the summary task and the purge task against a database, under a clock that the tests set by
 * hand, and checks what they leave in the tables. A summary run also hands the summaries it closed
 * to a callback, which the fixture turns into a text to compare. The first run of a summary task
 * catches up without calling back; later ones close the periods ended since the run before, so the
 * order of runs within a test matters.
 */
#include <climits>
#include <thread>

#include "server/database/common/PurgeTask.h"
#include "server/database/common/SummaryDataTask.h"
#include "support/LogCapture.h"
#include "support/database/RequesterSuite.h"

namespace database {
namespace {

using namespace std::chrono_literals;

struct CSetClock : shared::currentTime::ICurrentTime {
  boost::posix_time::ptime now() const override { return time; }
  boost::posix_time::ptime time;
};

class SummaryTask : public CRequesterSuite {
protected:
  /// The types of the summaries that the run gave, if it gave any.
  std::string runAt(const std::string& time) {
    m_clock->time = at(time);
    m_given.clear();
    m_task->run();
    return m_given;
  }

  // The members below stand before the task, whose callback writes to m_given and whose time
  // provider reads m_clock: they are built before it and destroyed after it.
  const int m_id = addKeyword("power");
  std::string m_given;
  const boost::shared_ptr<CSetClock> m_clock = boost::make_shared<CSetClock>();
  Poco::AutoPtr<common::CSummaryDataTask> m_task{new common::CSummaryDataTask(
      m_provider.getAcquisitionRequester(), m_provider.getKeywordRequester(),
      [this](IAcquisitionRequester::Summaries closed) {
        // Two closed hours give "Hour Hour given". The last word tells a call with an empty list
        // from no call, which leaves the text empty.
        for (const auto& summary : closed)
          m_given += summary->type().toString() + " ";
        m_given += "given";
      },
      shared::currentTime::CProvider(m_clock))};
};
INSTANTIATE_ON_BOTH_ENGINES(SummaryTask);

// The clock stands at 09:00:50. The first keyword's last value lies in an hour that is over, so
// 13h, 14h and their day are stored: (10 + 20) / 2 = 15. The other's last value is of the running
// hour, so it gets 08h alone.
TEST_P(SummaryTask, CatchesUpSilentlyOnTheLastValuesHourAndTheOneBefore) {
  const int current = addKeyword("current");
  store(m_id, {{"20240104T135900", "10"}, {"20240104T140020", "20"}});
  store(current, {{"20240105T085000", "1"}, {"20240105T090010", "2"}});

  EXPECT_EQ(runAt("20240105T090050"), "");
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20240104T130000 10 10 10 1", "Hour 20240104T140000 20 20 20 1",
                                             "Day 20240104T000000 15 10 20 2"));
  EXPECT_THAT(summariesOf(current), ElementsAre("Hour 20240105T080000 1 1 1 1"));
}

TEST_P(SummaryTask, CatchUpTellsOfAKeywordWithoutValuesAndGoesOn) {
  const int silent = addKeyword("silent");
  store(m_id, {{"20240105T080000", "3"}});
  const support::CLogCapture log(shared::LogPriority::debug);

  runAt("20240105T090050");

  EXPECT_TRUE(
      log.contains(shared::concat("Cannot compute summary values : Cannot retrieve any acquisition for the "
                                  "keyword id=",
                                  silent, " in database")));
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20240105T080000 3 3 3 1"));
  EXPECT_THAT(summariesOf(silent), ElementsAre());
}

// The hour of the last value, 00h, is still running, so the 5 counts nowhere. The hour before it
// was the last of its day, month and year, which are stored with it.
TEST_P(SummaryTask, CatchesUpOnThePeriodsThatTheHourBeforeEnded) {
  store(m_id, {{"20231231T233000", "4"}, {"20240101T000020", "5"}});
  runAt("20240101T003000");
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20231231T230000 4 4 4 1", "Day 20231231T000000 4 4 4 1",
                                             "Month 20231201T000000 4 4 4 1", "Year 20230101T000000 4 4 4 1"));
}

TEST_P(SummaryTask, ClosesTheHourThatEndedOnce) {
  const int text = addKeyword("text", [](auto& keyword) { keyword.type = EKeywordDataType::kString; });
  runAt("20240105T083000");
  EXPECT_EQ(runAt("20240105T090100"), "");
  store(m_id, {{"20240105T091500", "3"}, {"20240105T100030", "99"}});
  store(text, {{"20240105T091500", "3"}});

  EXPECT_EQ(runAt("20240105T100100"), "Hour given");
  EXPECT_EQ(runAt("20240105T100200"), "");
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20240105T090000 3 3 3 1"));
}

TEST_P(SummaryTask, ALateRunClosesEveryPeriodSinceTheLastOldestFirst) {
  runAt("20231228T213000");
  store(m_id, {{"20231228T214500", "1"}, {"20231230T050000", "2"}, {"20240101T010000", "9"}});

  // These are 21h and its day, 05h and its day, December and 2023, then 01h of the new year.
  // Periods without values, such as the 29th, are not handed over.
  EXPECT_EQ(runAt("20240101T020100"), "Hour Day Hour Day Month Year Hour given");
  EXPECT_THAT(summariesOf(m_id), testing::Contains("Year 20230101T000000 1.5 1 2 2"));
}

TEST_P(SummaryTask, GoesOnAfterTheClockWasSetBack) {
  runAt("20300101T120000");
  store(m_id, {{"20240105T093000", "1"}, {"20240105T103000", "2"}, {"20240105T113000", "3"}});
  // The run before lies six years ahead of the clock, yet the hour just ended is closed, and the
  // next run goes on from here with 10h and 11h.
  EXPECT_EQ(runAt("20240105T100100"), "Hour given");
  EXPECT_EQ(runAt("20240105T120100"), "Hour Hour given");
}

TEST_P(SummaryTask, ClosesAYearWhoseValuesHaveBeenPurged) {
  store(m_id, {{"20230310T120000", "6"}});
  runAt("20231231T233000");
  // The March value goes, so the year can come only from summaries that the first run stored.
  m_acquisitions.purgeAcquisitions(at("20231201T000000"), -1);
  EXPECT_EQ(runAt("20240101T000100"), "Year given");
}

TEST_P(SummaryTask, FailuresHoldUpNeitherOtherKeywordsNorLaterRuns) {
  const int other = addKeyword("other");
  runAt("20240105T093000");
  for (const int keywordId : {m_id, other})
    store(keywordId, {{"20240105T094500", "1"}});
  m_keywords.removeKeyword(m_id);

  const support::CLogCapture log(shared::LogPriority::information);
  m_database.execute("ALTER TABLE Acquisition RENAME TO Away");
  EXPECT_EQ(runAt("20240105T100100"), "");
  EXPECT_TRUE(log.contains("Error in computing summary values :"));

  m_database.execute("ALTER TABLE Away RENAME TO Acquisition");
  // The value is of 09:45, so this run also closes the hour that the failed run could not.
  EXPECT_EQ(runAt("20240105T110100"), "Hour given");
  EXPECT_TRUE(log.contains("Cannot compute HOUR summary value : Keyword id 1 not found in database"));
}

TEST_P(SummaryTask, ComputesNothingOnceStopped) {
  store(m_id, {{"20240104T120000", "1"}, {"20240105T094500", "1"}});
  m_task->stop();
  runAt("20240105T103000");
  runAt("20240105T105900");
  EXPECT_THAT(summariesOf(m_id), IsEmpty());
}

class PurgeTask : public CRequesterSuite {
protected:
  PurgeTask() {
    // Thirty days before this, cut to midnight, is 20240101T000000: "c" lies a second earlier and
    // goes, "d" lies on the limit and stays.
    m_clock->time = at("20240131T150000");
    store(addKeyword("power"),
          {{"20231201T000000", "a"}, {"20231215T000000", "b"}, {"20231231T235959", "c"}, {"20240101T000000", "d"}});
  }

  Poco::AutoPtr<common::CPurgeTask> task(int lifetimeInDays, std::chrono::milliseconds pause = 0ms) const {
    // With steps of two values, the three old ones take two steps and one pause.
    return new common::CPurgeTask(m_provider.getAcquisitionRequester(), lifetimeInDays,
                                  shared::currentTime::CProvider(m_clock), /*firstStep*/ 2, pause, /*mostPerStep*/ 2);
  }

  std::vector<std::string> values() const { return m_database.rows("SELECT value FROM Acquisition"); }

  const boost::shared_ptr<CSetClock> m_clock = boost::make_shared<CSetClock>();
};
INSTANTIATE_ON_BOTH_ENGINES(PurgeTask);

TEST_P(PurgeTask, DeletesStepByStepWhatIsOlderThanTheLifetime) {
  for (const int forEver : {0, -1, INT_MAX})
    task(forEver)->run();
  EXPECT_EQ(values().size(), 4u);

  task(30)->run();
  EXPECT_THAT(values(), ElementsAre("d"));
}

TEST_P(PurgeTask, AStopEndsItsPause) {
  auto purge = task(30, 24h);
  std::thread timer([&] { purge->run(); });
  // Two values left mean that the first step is done and the day-long pause comes next. The join
  // below returns in time only if the stop wakes the task.
  EXPECT_TRUE(support::eventually([&] { return values().size() == 2; }));
  purge->stop();
  timer.join();
  EXPECT_EQ(values().size(), 2u);
}

TEST_P(PurgeTask, LogsItsFailure) {
  m_database.execute("DROP TABLE Acquisition");
  const support::CLogCapture log;
  task(30)->run();
  EXPECT_TRUE(log.contains("of more than 30 days : prior to 2024-Jan-01 00:00:00"));
  EXPECT_TRUE(log.contains("Error in purging database :"));
}

}  // namespace
}  // namespace database
