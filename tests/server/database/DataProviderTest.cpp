/*
 * Runs the data provider against each database engine, through loading, a stop, a second loading
 * and unloading. Its effects are observed in two ways: by counting captured log texts and by
 * querying the tables directly. Several tests load a second provider on the same installation, so
 * whatever the first left in the database is what the second finds. Part of the work continues
 * after load returns, which is why some expectations poll instead of checking once. The last test
 * needs no database and only checks the arithmetic of timer delays.
 */
#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/TimerTasks.h"
#include "shared/Text.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace database {
namespace {

using namespace std::chrono_literals;
using support::rows;
using testing::ElementsAre;

class DataProvider : public testing::TestWithParam<support::Engine> {
protected:
  // The count covers everything captured since the fixture was built, so tests compare it with an
  // earlier count or expect it to stay unchanged.
  int timesLogged(const std::string& beginning) const {
    int count = 0;
    for (const auto& text : m_log.texts())
      count += shared::startsWith(text, beginning) ? 1 : 0;
    return count;
  }

  // Declared before the installation, so it is constructed first and destroyed last, and also
  // captures what the installation logs while being set up or torn down.
  support::CLogCapture m_log;
  support::CDatabaseInstallation m_installation{GetParam()};
};
INSTANTIATE_ON_BOTH_ENGINES(DataProvider);

TEST_P(DataProvider, CreatesTheNewestSchemaAtTheFirstStartAndUpgradesNothingAtTheSecond) {
  ASSERT_TRUE(m_installation.newProvider()->load());
  EXPECT_EQ(timesLogged("Upgrading database"), 11);

  const auto provider = m_installation.newProvider();
  ASSERT_TRUE(provider->load());
  // Still 11 because the count is cumulative: the second load added no upgrade text. An upgrade
  // step that logs one more such text changes both expectations.
  EXPECT_EQ(timesLogged("Upgrading database"), 11);
  auto& engine = *provider->getDatabaseRequester();
  EXPECT_THAT(rows(engine, "SELECT section, value FROM Configuration"), ElementsAre("databaseVersion|5.1.0"));
  EXPECT_THAT(rows(engine, "SELECT * FROM Plugin"), ElementsAre("1|System|System|NULL|1|System"));
}

// Dropping an index that is not there fails on both engines.
TEST_P(DataProvider, GivesTheKeywordsSummariesAndPluginEventsTheirIndexesWithoutChangingTheVersion) {
  // Serves as both tool and probe: a run that does not throw proves that all six indexes existed.
  const auto dropIndexes = [](IDatabaseRequester& engine) {
    for (const auto* index : {"keywordDeviceIdNameIndex", "keywordDeviceIdFriendlyNameIndex", "keywordCapacityIndex",
                              "keywordTypeIndex", "pluginEventLoggerPluginIndex", "summaryKeywordIdTypeDateIndex"})
      support::execute(engine, std::string("DROP INDEX ") + index);
  };
  ASSERT_TRUE(m_installation.newProvider()->load());
  const auto engine = m_installation.newEngine();
  engine->initialize();
  dropIndexes(*engine);
  // Shows that a missing index is really reported; otherwise the last dropIndexes below would
  // prove nothing about the second load.
  EXPECT_THROW(dropIndexes(*engine), CDatabaseException);

  ASSERT_TRUE(m_installation.newProvider()->load());
  dropIndexes(*engine);
  EXPECT_THAT(rows(*engine, "SELECT value FROM Configuration WHERE section = 'databaseVersion'"), ElementsAre("5.1.0"));
}

TEST_P(DataProvider, OffersItsRequestersFromLoadUntilUnload) {
  const auto provider = m_installation.newProvider();
  provider->stopTimerTasks();
  // Before load the getter returns an empty pointer, so callers must test it. After unload the
  // same chain of calls is expected to throw instead.
  EXPECT_FALSE(provider->getKeywordRequester());

  ASSERT_TRUE(provider->load());
  provider->stopTimerTasks();
  provider->stopTimerTasks();
  EXPECT_THAT(provider->getKeywordRequester()->getAllKeywords(), testing::IsEmpty());
  {
    // The inner block bounds the transaction's life: while it is open no transactional provider is
    // handed out, and leaving the block makes it available again.
    const CTransaction transaction(*provider);
    EXPECT_FALSE(provider->getTransactionalProvider());
  }
  EXPECT_TRUE(provider->getTransactionalProvider());

  provider->unload();
  EXPECT_THROW(provider->getKeywordRequester()->getAllKeywords(), CDatabaseException);
}

TEST_P(DataProvider, SummarisesAndPurgesRightAfterLoading) {
  ASSERT_TRUE(m_installation.newProvider()->load());
  const auto engine = m_installation.newEngine();
  engine->initialize();
  support::execute(
      *engine,
      "INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure, lastAcquisitionValue, "
      "lastAcquisitionDate) VALUES (1, 'c', 'Get', 'k', 'Numeric', 'Absolute', '7', '20200101T103000')");
  support::execute(*engine, "INSERT INTO Acquisition VALUES ('20200101T103000', 1, '7')");
  // The first load may already have logged a purge, so the wait below looks for a higher count,
  // not for a first occurrence.
  const auto purgesBefore = timesLogged("End of purging database");

  const auto provider = m_installation.newProvider();
  ASSERT_TRUE(provider->load());

  ASSERT_TRUE(support::eventually([&] { return timesLogged("End of purging database") > purgesBefore; }));
  // The value of 10:30:00 is summarised under the start of its hour, 10:00:00. The summary has to
  // exist by the end of the purge, since the purge removes the value it is computed from.
  EXPECT_THAT(rows(*engine, "SELECT date FROM AcquisitionSummary WHERE type = 'Hour'"), ElementsAre("20200101T100000"));
  EXPECT_THAT(rows(*engine, "SELECT * FROM Acquisition"), testing::IsEmpty());
}

// The keyword keeps its values for ever, and is gone: a stop cut the removal of its values short.
TEST_P(DataProvider, AfterAStopLongWorkDoesNothingAndTheNextLoadingFinishesTheRemovalsWhateverTheLifetime) {
  const support::CDatabaseInstallation forEver(GetParam(), {{"server.acquisitionLifetime", "0"}});
  const auto provider = forEver.newProvider();
  ASSERT_TRUE(provider->load());
  // This reference comes from the first provider, which therefore stays alive while the next one
  // loads and the table is polled.
  auto& engine = *provider->getDatabaseRequester();
  support::execute(engine,
                   "INSERT INTO Acquisition VALUES ('20200101T103000', 999, '7'), ('20200101T103001', 999, '8')");

  provider->stopLongWork();
  EXPECT_TRUE(engine.isLongWorkStopped());
  // Keyword 999 has no row in Keyword, so both calls would have values to remove. After the stop
  // they return without deleting, while ordinary queries on the same engine still work.
  provider->getAcquisitionRequester()->removeForgottenValues();
  provider->getAcquisitionRequester()->removeValuesInSteps(999);
  EXPECT_THAT(rows(engine, "SELECT value FROM Acquisition"), ElementsAre("7", "8"));

  const auto next = forEver.newProvider();
  ASSERT_TRUE(next->load());
  EXPECT_TRUE(support::eventually([&] { return rows(engine, "SELECT value FROM Acquisition").empty(); }));
}

// The source's keyword is gone, as a merged device's keyword is once its merge has begun. The next loading's reads of
// the target wait for its sweep.
TEST_P(DataProvider, TheNextLoadingFinishesAMoveOfAHistoryThatAStopCutShort) {
  const support::CDatabaseInstallation forEver(GetParam(), {{"server.acquisitionLifetime", "0"}});
  const auto provider = forEver.newProvider();
  ASSERT_TRUE(provider->load());
  auto& engine = *provider->getDatabaseRequester();
  const auto keywords = provider->getKeywordRequester();
  const auto acquisitions = provider->getAcquisitionRequester();
  for (const auto* name : {"source", "target"}) {
    entities::CKeyword keyword;
    keyword.deviceId = 1;
    keyword.name = name;
    keyword.type = shared::plugin::vPluginApi::EKeywordDataType::kNumeric;
    keywords->addKeyword(keyword);
  }
  const int source = keywords->getKeyword(1, "source")->id(), target = keywords->getKeyword(1, "target")->id();
  const boost::posix_time::ptime start({2020, 1, 1});
  {
    CTransaction transaction(*provider);
    for (int second = 0; second < 3000; ++second)
      acquisitions->saveData(source, "1", start + boost::posix_time::seconds(second));
    // This value has the same date as the source's first one, while the next is a second older
    // than them all. The merged history thus has 3000 + 2 - 1 = 3001 entries: "3" first, then the
    // source's "1", which replaces "2" at the shared date.
    acquisitions->saveData(target, "2", start);
    acquisitions->saveData(target, "3", start - boost::posix_time::seconds(1));
    transaction.commit();
  }
  support::execute(engine, "DELETE FROM Keyword WHERE id = " + std::to_string(source));

  // Stopped before the move begins: beginMove still commits, but finishMoves then carries nothing
  // over, and all 3000 rows stay under the source.
  provider->stopLongWork();
  {
    CTransaction transaction(*provider);
    acquisitions->beginMove(transaction, source, target);
    transaction.commit();
  }
  acquisitions->finishMoves();
  EXPECT_THAT(rows(engine, "SELECT COUNT(*) FROM Acquisition WHERE keywordId = " + std::to_string(source)),
              ElementsAre("3000"));

  const auto next = forEver.newProvider();
  ASSERT_TRUE(next->load());
  const auto history = next->getAcquisitionRequester()->getKeywordData(target, {}, {}, -1);
  ASSERT_EQ(history.size(), 3001u);
  EXPECT_EQ(history.front().get<1>(), "3");
  EXPECT_EQ(history.at(1).get<1>(), "1");
  EXPECT_THAT(rows(engine, "SELECT * FROM MoveUnderWay"), testing::IsEmpty());
}

TEST(TimerTasks, RunAtTheirMinuteOnePeriodAfterTheCurrentHour) {
  const auto delay = [](std::chrono::seconds timeOfDay, std::chrono::minutes minute, std::chrono::hours period) {
    // Whole days since the epoch plus a time of day, so the results don't depend on when the test
    // runs.
    return common::CTimerTasks::delayOfFirstPeriodicRun(std::chrono::system_clock::time_point(24h * 20000 + timeOfDay),
                                                        minute, period);
  };
  // The run is due at the start of the current hour plus the period plus the minute: from 14:30:20
  // that is 15:01:00, 30min 40s away. At 14:00:30 minute 1 of the current hour is still ahead, yet
  // 15:01:00 is chosen again.
  EXPECT_EQ(delay(14h + 30min + 20s, 1min, 1h), 30min + 40s);
  EXPECT_EQ(delay(14h + 30s, 1min, 1h), 60min + 30s);
  EXPECT_EQ(delay(23h + 40min, 15min, 24h), 23h + 35min);
}

}  // namespace
}  // namespace database
