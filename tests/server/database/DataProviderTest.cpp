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
  int timesLogged(const std::string& beginning) const {
    int count = 0;
    for (const auto& text : m_log.texts())
      count += shared::startsWith(text, beginning) ? 1 : 0;
    return count;
  }

  support::CLogCapture m_log;
  support::CDatabaseInstallation m_installation{GetParam()};
};
INSTANTIATE_ON_BOTH_ENGINES(DataProvider);

TEST_P(DataProvider, CreatesTheNewestSchemaAtTheFirstStartAndUpgradesNothingAtTheSecond) {
  ASSERT_TRUE(m_installation.newProvider()->load());
  EXPECT_EQ(timesLogged("Upgrading database"), 11);

  const auto provider = m_installation.newProvider();
  ASSERT_TRUE(provider->load());
  EXPECT_EQ(timesLogged("Upgrading database"), 11);
  auto& engine = *provider->getDatabaseRequester();
  EXPECT_THAT(rows(engine, "SELECT section, value FROM Configuration"), ElementsAre("databaseVersion|5.1.0"));
  EXPECT_THAT(rows(engine, "SELECT * FROM Plugin"), ElementsAre("1|System|System|NULL|1|System"));
}

// Dropping an index that is not there fails on both engines.
TEST_P(DataProvider, GivesTheKeywordsSummariesAndPluginEventsTheirIndexesWithoutChangingTheVersion) {
  const auto dropIndexes = [](IDatabaseRequester& engine) {
    for (const auto* index : {"keywordDeviceIdNameIndex", "keywordDeviceIdFriendlyNameIndex", "keywordCapacityIndex",
                              "keywordTypeIndex", "pluginEventLoggerPluginIndex", "summaryKeywordIdTypeDateIndex"})
      support::execute(engine, std::string("DROP INDEX ") + index);
  };
  ASSERT_TRUE(m_installation.newProvider()->load());
  const auto engine = m_installation.newEngine();
  engine->initialize();
  dropIndexes(*engine);
  EXPECT_THROW(dropIndexes(*engine), CDatabaseException);

  ASSERT_TRUE(m_installation.newProvider()->load());
  dropIndexes(*engine);
  EXPECT_THAT(rows(*engine, "SELECT value FROM Configuration WHERE section = 'databaseVersion'"), ElementsAre("5.1.0"));
}

TEST_P(DataProvider, OffersItsRequestersFromLoadUntilUnload) {
  const auto provider = m_installation.newProvider();
  provider->stopTimerTasks();
  EXPECT_FALSE(provider->getKeywordRequester());

  ASSERT_TRUE(provider->load());
  provider->stopTimerTasks();
  provider->stopTimerTasks();
  EXPECT_THAT(provider->getKeywordRequester()->getAllKeywords(), testing::IsEmpty());
  {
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
  const auto purgesBefore = timesLogged("End of purging database");

  const auto provider = m_installation.newProvider();
  ASSERT_TRUE(provider->load());

  ASSERT_TRUE(support::eventually([&] { return timesLogged("End of purging database") > purgesBefore; }));
  EXPECT_THAT(rows(*engine, "SELECT date FROM AcquisitionSummary WHERE type = 'Hour'"), ElementsAre("20200101T100000"));
  EXPECT_THAT(rows(*engine, "SELECT * FROM Acquisition"), testing::IsEmpty());
}

// The keyword keeps its values for ever, and is gone: a stop cut the removal of its values short.
TEST_P(DataProvider, AfterAStopLongWorkDoesNothingAndTheNextLoadingFinishesTheRemovalsWhateverTheLifetime) {
  const support::CDatabaseInstallation forEver(GetParam(), {{"server.acquisitionLifetime", "0"}});
  const auto provider = forEver.newProvider();
  ASSERT_TRUE(provider->load());
  auto& engine = *provider->getDatabaseRequester();
  support::execute(engine,
                   "INSERT INTO Acquisition VALUES ('20200101T103000', 999, '7'), ('20200101T103001', 999, '8')");

  provider->stopLongWork();
  EXPECT_TRUE(engine.isLongWorkStopped());
  provider->getAcquisitionRequester()->removeForgottenValues();
  provider->getAcquisitionRequester()->removeValuesInSteps(999);
  EXPECT_THAT(rows(engine, "SELECT value FROM Acquisition"), ElementsAre("7", "8"));

  const auto next = forEver.newProvider();
  ASSERT_TRUE(next->load());
  EXPECT_TRUE(support::eventually([&] { return rows(engine, "SELECT value FROM Acquisition").empty(); }));
}

// The keyword 998 is gone, as a merged device's keyword is once its merge has begun.
TEST_P(DataProvider, TheNextLoadingFinishesAMoveOfAHistoryThatAStopCutShort) {
  const support::CDatabaseInstallation forEver(GetParam(), {{"server.acquisitionLifetime", "0"}});
  const auto provider = forEver.newProvider();
  ASSERT_TRUE(provider->load());
  auto& engine = *provider->getDatabaseRequester();
  entities::CKeyword target;
  target.deviceId = 1;
  target.name = "target";
  target.type = shared::plugin::vPluginApi::EKeywordDataType::kNumeric;
  provider->getKeywordRequester()->addKeyword(target);
  const auto targetId = std::to_string(provider->getKeywordRequester()->getKeyword(1, "target")->id());
  support::execute(engine,
                   "INSERT INTO Acquisition VALUES ('20200101T103000', 998, '7'), ('20200101T103001', 998, "
                   "'8'), ('20200101T103001', " +
                       targetId + ", '1')");

  provider->stopLongWork();
  {
    CTransaction transaction(*provider);
    provider->getAcquisitionRequester()->beginMove(transaction, 998, std::stoi(targetId));
    transaction.commit();
  }
  provider->getAcquisitionRequester()->finishMoves();
  const auto history = [&] {
    return rows(engine, "SELECT keywordId || ' ' || value FROM Acquisition ORDER BY date, value");
  };
  EXPECT_THAT(history(), ElementsAre("998 7", targetId + " 1", "998 8"));

  const auto next = forEver.newProvider();
  ASSERT_TRUE(next->load());
  EXPECT_TRUE(support::eventually([&] { return rows(engine, "SELECT * FROM MoveUnderWay").empty(); }));
  EXPECT_THAT(history(), ElementsAre(targetId + " 7", targetId + " 8"));
  EXPECT_THAT(next->getAcquisitionRequester()->getKeywordData(std::stoi(targetId), {}, {}, -1).size(), 2u);
}

TEST(TimerTasks, RunAtTheirMinuteOnePeriodAfterTheCurrentHour) {
  const auto delay = [](std::chrono::seconds timeOfDay, std::chrono::minutes minute, std::chrono::hours period) {
    return common::CTimerTasks::delayOfFirstPeriodicRun(std::chrono::system_clock::time_point(24h * 20000 + timeOfDay),
                                                        minute, period);
  };
  EXPECT_EQ(delay(14h + 30min + 20s, 1min, 1h), 30min + 40s);
  EXPECT_EQ(delay(14h + 30s, 1min, 1h), 60min + 30s);
  EXPECT_EQ(delay(23h + 40min, 15min, 24h), 23h + 35min);
}

}  // namespace
}  // namespace database
