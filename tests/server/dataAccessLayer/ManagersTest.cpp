/*
 * Exercises the device and keyword managers, the historizer and the event logger against a real
 * database. A test acts through them, then checks two traces: the rows, read by plain SQL, and the
 * notifications gathered since they were last taken. The acquisition requester serves to lay
 * values and summaries beneath the historizer, at dates the test chooses and without telling
 * observers. Ids follow the order of creation, which is why literal ids appear in the tests. Tests
 * in which transactions wait for each other's rows run on PostgreSQL alone.
 */
#include <algorithm>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "server/dataAccessLayer/KeywordManager.h"
#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/Transaction.h"
#include "shared/Text.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"
#include "support/Expectations.h"
#include "support/dataAccessLayer/TestData.h"

namespace dataAccessLayer {
namespace {

using namespace shared::plugin::vPluginApi;
using database::entities::EAcquisitionSummaryType;
using database::entities::ESystemEventCode;
using shared::exception::CEmptyResult;
using support::messageOf;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// One object serves both as the description that addKeywords declares and as a value that the
// historizer stores. The measure says how the value meets the last one: after 10, an increment of
// 5 is stored as 15.
historization::HistorizablePointer counter(const std::string& name, long long value = 0,
                                           EMeasureType measure = EMeasureType::kAbsolute) {
  const auto keyword = boost::make_shared<historization::CCounter>(name, EKeywordAccessMode::kGet, measure);
  keyword->set(value);
  return keyword;
}

/// The device 1, "meter", with the keywords 1, "in", and 2, "out".
class Managers : public support::CDataOnBothEngines {
protected:
  Managers() {
    // The 2 is the plugin's id, by which removeDevice(2, "meter") and removeAllDeviceForPlugin(2)
    // find the device later.
    m_keywords.addKeywords(m_data.addDevice("meter", 2), {counter("in"), counter("out")});
    // Taking the notifications of the setup here lets each test start from none; the test of
    // declarations checks them.
    m_created = m_data.takeNotifications();
  }

  // Leaves four lines in history(): the values of keywords 1 and 2, then their hour summaries.
  void giveBothAHistory() {
    for (const int keywordId : {1, 2}) {
      const auto date = m_acquisitions.saveData(keywordId, "1", boost::posix_time::ptime({2024, 1, 5}))->date();
      m_acquisitions.saveSummaryData(keywordId, EAcquisitionSummaryType::kHour, date);
    }
  }

  /// The keyword of each value, then of each summary.
  std::vector<std::string> history() const {
    // UNION ALL keeps duplicates, so the number of lines is the number of rows in both tables.
    return m_data.rows("SELECT keywordId FROM Acquisition UNION ALL SELECT keywordId FROM AcquisitionSummary");
  }

  /// Lets every update and delete on the table fail.
  void protect(const std::string& table) const {
    // Reads go on through the view, so a manager gets as far as its first write and fails there.
    // DISTINCT is needed because PostgreSQL lets a plain view of one table be written through;
    // SQLite refuses writes to a view in either case.
    m_data.execute("ALTER TABLE " + table + " RENAME TO Protected");
    m_data.execute("CREATE VIEW " + table + " AS SELECT DISTINCT * FROM Protected");
  }

  IDeviceManager& m_devices = *m_data.layer()->getDeviceManager();
  IKeywordManager& m_keywords = *m_data.layer()->getKeywordManager();
  IAcquisitionHistorizer& m_historizer = *m_data.layer()->getAcquisitionHistorizer();
  database::IAcquisitionRequester& m_acquisitions = *m_data.provider()->getAcquisitionRequester();
  std::vector<std::string> m_created;
};
INSTANTIATE_ON_BOTH_ENGINES(Managers);

TEST_P(Managers, ABatchIsStoredUnderOneDateAndAnnouncedInOrder) {
  m_historizer.saveData(2, *counter("out", 10));
  m_historizer.saveData({2, 1},
                        {counter("out", 5, EMeasureType::kIncrement), counter("in", 7, EMeasureType::kCumulative)});

  // The batch is told in the order given, 2 before 1, and not by id. Keyword 2 goes from 10 to 15
  // by its increment. Grouped by date, the first call has one row and the batch two.
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("acquisition 2 = 10", "acquisition 2 = 15", "acquisition 1 = 7"));
  EXPECT_THAT(m_data.rows("SELECT COUNT(*) FROM Acquisition GROUP BY date ORDER BY date"), ElementsAre("1", "2"));
}

TEST_P(Managers, AFailedBatchIsNeitherStoredNorAnnounced) {
  // Keyword 99 does not exist, and it stands in the middle so that a value has already been
  // handled when the failure comes: that of keyword 1 must be taken back. The next call fails for
  // having fewer values than ids.
  EXPECT_THROW(m_historizer.saveData({1, 99, 2}, {counter("in", 1), counter("gone", 2), counter("out", 3)}),
               CEmptyResult);
  EXPECT_THROW(m_historizer.saveData({1, 2}, {counter("in", 1)}), shared::exception::CInvalidParameter);

  EXPECT_THAT(history(), IsEmpty());
  EXPECT_EQ(m_keywords.getKeywordLastData(1, true), "");
  EXPECT_THAT(m_data.takeNotifications(), IsEmpty());
}

TEST_P(Managers, ADevicesValuesFindTheirKeywordsByNameAndLeaveOutTheBlacklisted) {
  const int other = m_data.addDevice("other", 2);
  m_keywords.addKeywords(other, {counter("elsewhere")});
  m_keywords.updateKeywordBlacklistState(2, true);
  m_data.takeNotifications();

  // The value of the blacklisted "out" is skipped without an error. The two values of "in" build
  // on each other within the message: 5, then 5 + 2 = 7.
  m_historizer.saveDeviceData(1, {counter("out", 3), counter("in", 5), counter("in", 2, EMeasureType::kIncrement)});
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("acquisition 1 = 5", "acquisition 1 = 7"));

  // A name that no device has and one that belongs to another device are refused alike, and the
  // value of "in" sent before them is lost with the message.
  for (const auto& name : {"gone", "elsewhere"}) {
    EXPECT_THROW(m_historizer.saveDeviceData(1, {counter("in", 9), counter(name, 1)}), CEmptyResult) << name;
  }
  EXPECT_EQ(messageOf<CEmptyResult>([&] { m_historizer.saveDeviceData(other, {counter("in", 9)}); }),
            "Keyword name in for device 2 not found in database");
  // Two values were announced but one row is there: both bear the message's one date, and the
  // later, 7, took the place of 5. The refused messages added nothing.
  EXPECT_THAT(history(), ElementsAre("1"));
  EXPECT_EQ(m_keywords.getKeywordLastData(1, true), "7");
  EXPECT_EQ(m_keywords.getKeywordLastData(2, true), "");
  EXPECT_THAT(m_data.takeNotifications(), IsEmpty());
}

TEST_P(Managers, ADevicesMessageOfMoreKeywordsThanOneReadTakesIsStoredWhole) {
  std::vector<historization::HistorizablePointer> many;
  for (int number = 1; number <= 1'200; ++number)
    many.push_back(counter("k" + std::to_string(number), number));
  m_keywords.addKeywords(1, many);
  // The fixture's keyword comes last, after 1200 others, which makes 1201 values. Were only a
  // first part of the names looked up, the count or the value of k1200 would show it.
  many.push_back(counter("in", 1));

  m_historizer.saveDeviceData(1, many);
  EXPECT_EQ(m_data.rows("SELECT COUNT(*) FROM Acquisition"), std::vector<std::string>{"1201"});
  EXPECT_EQ(m_data.rows("SELECT lastAcquisitionValue FROM Keyword WHERE name = 'k1200'"),
            std::vector<std::string>{"1200"});
}

TEST_P(Managers, InACallersTransactionAnnouncementsWaitForItsCommit) {
  // The first round leaves its transaction uncommitted, so its end rolls back the three changes
  // and their notifications must vanish too. The values 1 and 2 tell the rounds apart: a 1 in the
  // final list would be an announcement that outlived its rollback.
  for (const bool commits : {false, true}) {
    database::CTransaction transaction(*m_data.provider());
    m_historizer.saveData(1, *counter("in", commits ? 2 : 1));
    m_data.layer()->getEventLogger()->addEvent(ESystemEventCode::kUpdated, "", "");
    m_devices.updateDeviceConfiguration(1, {});
    EXPECT_THAT(m_data.takeNotifications(), IsEmpty());
    if (commits)
      transaction.commit();
  }
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("acquisition 1 = 2", "event Updated", "device Update meter"));
}

TEST_P(Managers, AnObserverMayWaitForAnotherThreadToReadTheValue) {
  struct CReader : notification::IObserver {
    void observe(const boost::shared_ptr<notification::INotification>&) override {
      // The join makes saveData wait for a read on another thread. Were observers called before
      // the commit, the reader would miss the 42, and were a lock it needs still held, neither
      // thread would go on.
      std::thread([this] { seen = keywords->getKeywordLastData(1, true); }).join();
    }
    IKeywordManager* keywords = nullptr;
    std::string seen;
  };
  const auto reader = boost::make_shared<CReader>();
  reader->keywords = &m_keywords;
  m_data.center()->registerObserver(reader);

  m_historizer.saveData(1, *counter("in", 42));
  EXPECT_EQ(reader->seen, "42");
}

TEST_P(Managers, ARollbackOnOneThreadLosesNothingOfAnothers) {
  constexpr int kRounds = 30;
  // Each batch of this thread fails on keyword 99 after a value for keyword 2, and so rolls back
  // while the other thread stores increments of keyword 1.
  std::thread failing([&] {
    for (int round = 0; round < kRounds; ++round)
      EXPECT_THROW(m_historizer.saveData({2, 99}, {counter("out"), counter("gone")}), CEmptyResult);
  });
  for (int round = 0; round < kRounds; ++round)
    m_historizer.saveData(1, *counter("in", 1, EMeasureType::kIncrement));
  failing.join();

  // Both checks are needed: a lost row shortens the history, while an increment computed from a
  // stale value leaves all 30 rows but a last value below 30.
  EXPECT_EQ(history(), std::vector<std::string>(kRounds, "1"));
  EXPECT_EQ(m_keywords.getKeywordLastData(1, true), std::to_string(kRounds));
}

TEST_P(Managers, AValueRefreshesOnlyTheSummariesThatExist) {
  // Cuts the date of the last value down to its hour, the start of the period that an hour summary
  // covers.
  const auto hourOfLastValue = [&] {
    const auto date = m_keywords.getKeywordLastAcquisition(1, true)->date();
    return boost::posix_time::ptime(date.date(), boost::posix_time::hours(date.time_of_day().hours()));
  };
  boost::posix_time::ptime hour;
  do {  // again if the hour has just changed
    // A round may be a repeat, so the values of the one before are cleared first; otherwise they
    // would enter the averages.
    m_acquisitions.removeKeywordData(1);
    m_historizer.saveData(1, *counter("in", 10));
    hour = hourOfLastValue();
    m_acquisitions.saveSummaryData(1, EAcquisitionSummaryType::kHour, hour);
    m_acquisitions.saveSummaryData(1, EAcquisitionSummaryType::kDay, hour);
    m_data.takeNotifications();
    m_historizer.saveData(1, *counter("in", 20));
  } while (hourOfLastValue() != hour);

  // The summaries were made when 10 was the only value. The average of 15 over a count of 2 shows
  // that 20 entered both, and no other type of summary is told, since none existed.
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("acquisition 1 = 20", "summaries Hour Day"));
  EXPECT_THAT(m_data.rows("SELECT type, count FROM AcquisitionSummary WHERE avgValue = 15 ORDER BY type"),
              ElementsAre("Day|2", "Hour|2"));
}

TEST_P(Managers, AMessageRefreshesTheSummariesThatExistForEachOfItsKeywords) {
  const auto hourOf = [&](int keywordId) {
    const auto date = m_keywords.getKeywordLastAcquisition(keywordId, true)->date();
    return boost::posix_time::ptime(date.date(), boost::posix_time::hours(date.time_of_day().hours()));
  };
  boost::posix_time::ptime hour;
  do {  // again if the hour has just changed
    m_data.execute("DELETE FROM Acquisition");
    m_data.execute("DELETE FROM AcquisitionSummary");
    m_historizer.saveData({1, 2}, {counter("in", 10), counter("out", 100)});
    // Both values of the batch have the same date, so the hour read from keyword 1 also holds for
    // the summary of keyword 2.
    hour = hourOf(1);
    m_acquisitions.saveSummaryData(1, EAcquisitionSummaryType::kHour, hour);
    m_acquisitions.saveSummaryData(1, EAcquisitionSummaryType::kDay, hour);
    // Keyword 2 gets no day summary, so that the lists told after the two values differ: a list
    // shared by the whole message would not pass.
    m_acquisitions.saveSummaryData(2, EAcquisitionSummaryType::kHour, hour);
    m_data.takeNotifications();
    m_historizer.saveData({2, 1}, {counter("out", 300), counter("in", 20)});
  } while (hourOf(1) != hour);

  EXPECT_THAT(m_data.takeNotifications(),
              ElementsAre("acquisition 2 = 300", "summaries Hour", "acquisition 1 = 20", "summaries Hour Day"));
}

// The device's keywords, and which of their summaries exist, are kept once read.
TEST_P(Managers, ADevicesValueRefreshesTheSummariesMadeOrRemovedSinceItsKeywordWasRead) {
  const auto hourOfLastValue = [&] {
    const auto date = m_keywords.getKeywordLastAcquisition(1, true)->date();
    return boost::posix_time::ptime(date.date(), boost::posix_time::hours(date.time_of_day().hours()));
  };
  boost::posix_time::ptime hour;
  // Filled anew in each round and checked after the loop, so that what a round cut by the change
  // of hour was told is not judged.
  std::vector<std::string> made, removed;
  do {  // again if the hour has just changed
    m_acquisitions.removeKeywordData(1);
    m_historizer.saveDeviceData(1, {counter("in", 10)});
    hour = hourOfLastValue();
    // The summary is made beneath the historizer, after the first value had it read the keyword.
    // The next value must still find it, and the one after the removal must neither tell it nor
    // rely on it.
    m_acquisitions.saveSummaryData(1, EAcquisitionSummaryType::kHour, hour);
    m_data.takeNotifications();
    m_historizer.saveDeviceData(1, {counter("in", 20)});
    made = m_data.takeNotifications();
    m_acquisitions.removeKeywordSummaries(1);
    m_historizer.saveDeviceData(1, {counter("in", 30)});
    removed = m_data.takeNotifications();
  } while (hourOfLastValue() != hour);

  EXPECT_THAT(made, ElementsAre("acquisition 1 = 20", "summaries Hour"));
  EXPECT_THAT(removed, ElementsAre("acquisition 1 = 30"));
}

TEST_P(Managers, KeywordsAreDeclaredFromTheirDescription) {
  EXPECT_THAT(m_created, ElementsAre("device Create meter", "keyword Create in", "keyword Create out"));
  // Access, measure and history depth are given explicitly, so that the row read back shows each
  // of them was taken from this description.
  const historization::CTemperature heat("heat", EKeywordAccessMode::kGetSet, EMeasureType::kCumulative,
                                         typeInfo::CEmptyTypeInfo::Empty, EHistoryDepth::kNoHistory);
  m_keywords.addKeyword(1, heat, shared::CDataContainer(R"({"a":1})"));
  EXPECT_THAT(
      m_data.rows("SELECT capacityName, units, type, accessMode, measure, historyDepth, details FROM Keyword "
                  "WHERE friendlyName = 'heat'"),
      ElementsAre("temperature|" + heat.getCapacity().getUnit() + R"(|Numeric|GetSet|Cumulative|NoHistory|{"a":1})"));

  // Both names exist already, so nothing is added and the device keeps 3 keywords with "heat".
  // "in" is announced all the same, whereas "out", whose friendly name has just been changed, is
  // not.
  m_keywords.updateKeywordFriendlyName(1, "out", "Renamed");
  m_keywords.addKeywords(1, {counter("in"), counter("out")});
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("keyword Create heat", "keyword Create in"));
  EXPECT_EQ(m_keywords.getKeywords(1).size(), 3u);
}

TEST_P(Managers, OneBadNameRefusesAllKeywordsOfTheCall) {
  // "good" comes before the bad name and is still not created. Nothing is announced either, unlike
  // a failure in a later piece, which is told as creations followed by deletions.
  EXPECT_THAT(messageOf<shared::exception::COutOfRange>([&] {
                m_keywords.addKeywords(1, {counter("good"), counter("bad%")});
              }),
              StartsWith("Out of range The keyword name does not match naming rules : "));
  EXPECT_FALSE(m_keywords.keywordExists(1, "good"));
  EXPECT_THAT(m_data.takeNotifications(), IsEmpty());
}

TEST_P(Managers, ALongBatchIsStoredAPieceAtATimeWithoutWhatExists) {
  // The 2 bounds a piece, so five keywords need several. "in" exists and "a" is given twice:
  // neither adds a row for it, yet each mention is announced, which is why "a" is told twice and
  // stored once.
  CKeywordManager keywords(m_data.provider(), 2);
  keywords.addKeywords(1, {counter("a"), counter("in"), counter("b"), counter("a"), counter("c")});
  EXPECT_THAT(m_data.rows("SELECT name FROM Keyword ORDER BY id"), ElementsAre("in", "out", "a", "b", "c"));
  EXPECT_THAT(m_data.takeNotifications(),
              testing::UnorderedElementsAre("keyword Create a", "keyword Create in", "keyword Create a",
                                            "keyword Create b", "keyword Create c"));
  // "d" is unknown and is left out of the answer without an error.
  EXPECT_THAT(m_keywords.getExistingKeywordNames(1, {"c", "d", "in"}), ElementsAre("c", "in"));
}

TEST_P(Managers, MoreKeywordsThanOneReadTakesAreListedWholeAndInOrder) {
  std::vector<historization::HistorizablePointer> many;
  for (int number = 1; number <= 2'500; ++number)
    many.push_back(counter("k" + std::to_string(number)));
  m_keywords.addKeywords(1, many);

  const auto listed = m_keywords.getKeywords(1);
  // The 2500 new keywords follow "in" and "out", so k1 is at index 2 and k2500 at the end. The
  // check of the order by id would catch pieces of the read joined in the wrong order.
  ASSERT_EQ(listed.size(), 2'502u);
  EXPECT_EQ(listed[2]->name(), "k1");
  EXPECT_EQ(listed.back()->name(), "k2500");
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const auto& one, const auto& other) { return one->id() < other->id(); }));
}

TEST_P(Managers, AFailureInALaterPieceOfABatchTakesBackTheEarlierOnes) {
  // Both triggers refuse the keyword "c" alone. SQLite takes the body within the trigger, while
  // PostgreSQL needs a function made beforehand.
  if (GetParam() == support::kSqlite) {
    m_data.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON Keyword WHEN new.name = 'c' BEGIN SELECT RAISE(ABORT, "
        "'refused'); END");
  } else {
    m_data.execute(
        "CREATE FUNCTION refuse() RETURNS trigger AS 'BEGIN RAISE EXCEPTION ''refused''; END' "
        "LANGUAGE plpgsql");
    m_data.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON Keyword FOR EACH ROW WHEN (new.name = 'c') "
        "EXECUTE FUNCTION refuse()");
  }
  // With pieces of two, "a" and "b" are in place when "c" fails in the next piece. Observers have
  // been told of them by then, so taking them back is told as deletions.
  CKeywordManager keywords(m_data.provider(), 2);
  EXPECT_THROW(keywords.addKeywords(1, {counter("a"), counter("b"), counter("c")}), database::CDatabaseException);
  EXPECT_THAT(m_data.rows("SELECT name FROM Keyword ORDER BY id"), ElementsAre("in", "out"));
  EXPECT_THAT(m_data.takeNotifications(), testing::UnorderedElementsAre("keyword Create a", "keyword Create b",
                                                                        "keyword Delete a", "keyword Delete b"));
}

TEST_P(Managers, ABlacklistedOrRemovedKeywordLosesItsHistory) {
  giveBothAHistory();
  // The keyword is not on the blacklist, so this must leave the four lines alone: only a change to
  // true removes a history.
  m_keywords.updateKeywordBlacklistState(1, false);
  EXPECT_EQ(history().size(), 4u);
  m_keywords.updateKeywordBlacklistState(1, true);
  // A value for a blacklisted keyword is dropped without an exception, so only the value and the
  // summary of keyword 2 remain.
  m_historizer.saveData(1, *counter("in"));
  EXPECT_THAT(history(), ElementsAre("2", "2"));

  m_keywords.removeKeyword(1, "out");
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_TRUE(m_keywords.keywordExists(1));
  EXPECT_FALSE(m_keywords.keywordExists(2));
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("keyword Delete in", "keyword Delete in", "keyword Delete out"));
}

// Transactions on other threads that wait for each other's rows, which only PostgreSQL lets them do: SQLite's single
// writer orders them whole.
class ManagersWithRowLocks : public Managers {};
INSTANTIATE_TEST_SUITE_P(, ManagersWithRowLocks, testing::Values(support::kPostgresql),
                         [](const auto& instance) { return toString(instance.param); });

// Both orders of a change and a value under way on another thread: the value is either committed first and goes with
// the change, or comes after it and is refused. Each thread holds its transaction open until the other waits for its
// rows.
TEST_P(ManagersWithRowLocks, AValueUnderWayGoesWithABlacklistingOrARemovalOrIsRefused) {
  using Change = std::function<void(int deviceId, int keywordId)>;
  // Each change is given both ids and uses the one it needs, so that one loop can run all four in
  // both orders.
  const std::vector<std::pair<std::string, Change>> changes{
      {"device blacklisted", [&](int deviceId, int) { m_devices.updateDeviceBlacklistState(deviceId, true); }},
      {"keyword blacklisted", [&](int, int keywordId) { m_keywords.updateKeywordBlacklistState(keywordId, true); }},
      {"keyword removed", [&](int, int keywordId) { m_keywords.removeKeyword(keywordId); }},
      {"device removed", [&](int deviceId, int) { m_devices.removeDevice(deviceId); }}};
  const auto waitsForRows = [&] {
    return support::eventually([&] {
      // The calling thread has a transaction open at this point. The query runs on a thread of its
      // own to stay outside it, and is repeated until some transaction is seen waiting for a lock.
      return !std::async(std::launch::async, [&] { return m_data.rows(support::kWaitersForLocks); }).get().empty();
    });
  };
  int round = 0;
  for (const auto& [name, change] : changes) {
    for (const bool valueFirst : {true, false}) {
      // Each round has a new device, because the change of the round before has blacklisted or
      // removed its own.
      const int deviceId = m_data.addDevice("device" + std::to_string(++round), 2);
      m_keywords.addKeywords(deviceId, {counter("in")});
      const int keywordId = m_keywords.getKeyword(deviceId, "in")->id();
      m_data.takeNotifications();
      const std::function<void()> store = [&] {
        try {
          m_historizer.saveDeviceData(deviceId, {counter("in", 5)});
        } catch (const CEmptyResult&) {  // refused too, had it come once the change was committed
        }
      };
      const std::function<void()> changeIt = [&] { change(deviceId, keywordId); };
      {
        // The first action joins this open transaction and keeps its rows locked, so the second,
        // on the other thread, must wait. The commit has to come before the join: the other thread
        // cannot end while the rows are held.
        database::CTransaction transaction(*m_data.provider());
        (valueFirst ? store : changeIt)();
        std::thread other(valueFirst ? changeIt : store);
        EXPECT_TRUE(waitsForRows()) << name;
        transaction.commit();
        other.join();
      }
      const auto order = name + (valueFirst ? ", the value first" : ", the change first");
      // No value may be left in either order: one committed first is removed by the change, one
      // that comes second is refused.
      EXPECT_THAT(m_data.rows("SELECT date FROM Acquisition WHERE keywordId = " + std::to_string(keywordId)), IsEmpty())
          << order;
      // The announcement tells the two orders apart, since the table looks the same after both: a
      // value stored first was committed and told once, a refused one never.
      const auto told = m_data.takeNotifications();
      EXPECT_EQ(std::count(told.begin(), told.end(), "acquisition " + std::to_string(keywordId) + " = 5"),
                valueFirst ? 1 : 0)
          << order;
    }
  }
}

TEST_P(Managers, KeywordsFollowTheirDeviceOntoTheBlacklistAndBack) {
  // UNION merges equal lines, so a single line means that the device and both its keywords have
  // the same flag.
  const auto flags = [&] { return m_data.rows("SELECT blacklist FROM Device UNION SELECT blacklist FROM Keyword"); };
  giveBothAHistory();
  m_devices.updateDeviceBlacklistState(1, true);
  EXPECT_THAT(flags(), ElementsAre("1"));
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_THAT(m_devices.getDevices(), IsEmpty());
  EXPECT_THROW(m_devices.updateDeviceConfiguration(1, {}), CEmptyResult);

  m_devices.updateDeviceBlacklistState(1, false);
  EXPECT_THAT(flags(), ElementsAre("0"));
  // One announcement stands for the whole way there and back. The keywords that followed the
  // device, the lost history and the refused update are not told.
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("device Blacklist meter"));
  EXPECT_EQ(messageOf([&] { m_devices.updateDeviceBlacklistState(99, true); }), "The device does not exists");
}

// A step of the removal that fails after others shows them: the blacklisting and the steps before are committed, and
// the sweep takes the rest, as after a stop.
TEST_P(Managers, ABlacklistingIsCommittedFirstAndItsValuesGoInStepsThatTheSweepFinishes) {
  using Blacklisting = std::function<void()>;
  const std::vector<std::pair<std::string, Blacklisting>> blacklistings{
      {"keyword", [&] { m_keywords.updateKeywordBlacklistState(1, true); }},
      {"device", [&] { m_devices.updateDeviceBlacklistState(1, true); }}};
  const auto start = boost::posix_time::ptime({2024, 1, 5});
  const bool sqlite = GetParam() == support::kSqlite;
  if (!sqlite)
    m_data.execute(
        "CREATE FUNCTION halt() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'halted'; END $$ LANGUAGE plpgsql");
  for (const auto& [name, blacklist] : blacklistings) {
    // Takes the device and its keywords off the blacklist, so that the second round starts from
    // the state of the first; in the first round they are not on it.
    m_devices.updateDeviceBlacklistState(1, false);
    {
      // One transaction around the 3000 saves spares a commit for each. The values run from
      // 00:00:00 to 00:49:59, one a second.
      database::CTransaction transaction(*m_data.provider());
      for (int second = 0; second < 3000; ++second)
        m_acquisitions.saveData(1, "1", start + boost::posix_time::seconds(second));
      m_acquisitions.saveSummaryData(1, EAcquisitionSummaryType::kHour, start);
      transaction.commit();
    }
    m_data.takeNotifications();
    // Deleting a value of 00:30:00 or later fails, which protects the last 1200 of the 3000. The
    // dates are compared as text of fixed width, which sorts in order of time.
    m_data.execute(sqlite ? "CREATE TRIGGER halt BEFORE DELETE ON Acquisition WHEN old.date >= '20240105T003000' "
                            "BEGIN SELECT RAISE(ABORT, 'halted'); END"
                          : "CREATE TRIGGER halt BEFORE DELETE ON Acquisition FOR EACH ROW "
                            "WHEN (old.date >= '20240105T003000') EXECUTE FUNCTION halt()");
    // No exception is expected here although a step of the removal fails: the blacklisting itself
    // is already committed, and the caller must not see it as refused.
    blacklist();
    m_data.execute("DROP TRIGGER halt" + std::string(sqlite ? "" : " ON Acquisition"));

    EXPECT_THAT(m_data.takeNotifications(), testing::Not(IsEmpty())) << name;
    EXPECT_THAT(m_data.rows("SELECT blacklist FROM Keyword WHERE id = 1"), ElementsAre("1")) << name;
    EXPECT_THAT(m_data.rows("SELECT keywordId FROM AcquisitionSummary"), IsEmpty()) << name;
    // Something must be left, or the trigger stopped nothing. At most 2500 may be left, as the
    // steps before the failure, of at least 500 values together, must have been committed.
    const auto left = std::stoi(m_data.rows("SELECT COUNT(*) FROM Acquisition").at(0));
    EXPECT_GT(left, 0) << name;
    EXPECT_LE(left, 3000 - 500) << name;
    m_acquisitions.removeForgottenValues();
    EXPECT_THAT(history(), IsEmpty()) << name;
  }
}

TEST_P(Managers, AllDevicesOfAPluginGoWithAllTheyHave) {
  giveBothAHistory();
  // A blacklisted device of the plugin has to go too, though getDevices would not list it; the
  // device of plugin 3 has to stay.
  m_devices.updateDeviceBlacklistState(m_data.addDevice("hidden", 2), true);
  m_data.addDevice("foreign", 3);
  m_data.takeNotifications();

  m_devices.removeAllDeviceForPlugin(2);
  EXPECT_THAT(m_data.takeNotifications(),
              ElementsAre("keyword Delete in", "keyword Delete out", "device Delete meter", "device Delete hidden"));
  EXPECT_THAT(m_data.rows("SELECT name FROM Device UNION ALL SELECT name FROM Keyword"), ElementsAre("foreign"));
  EXPECT_THAT(history(), IsEmpty());
}

// The meter's "in" was read last, the replacement's "out": each target keyword keeps the later of the two.
TEST_P(Managers, AMergedDeviceHandsItsNameAndTheHistoryOfEachCorrespondenceToTheTarget) {
  const int target = m_data.addDevice("replacement", 2);
  m_keywords.addKeywords(target, {counter("in"), counter("out")});
  // The new ids are 3 and 4 for the target's "in" and "out", and 5 for "spare", which has no
  // correspondence and so goes with its device, value included.
  m_keywords.addKeywords(1, {counter("spare")});
  const auto store = [&](int keywordId, const std::string& value, unsigned short day) {
    m_acquisitions.saveData(keywordId, value, boost::posix_time::ptime({2024, 1, day}));
  };
  store(1, "1", 6);
  store(3, "3", 5);
  store(2, "2", 5);
  store(4, "4", 6);
  store(5, "5", 5);
  m_data.takeNotifications();

  m_devices.mergeDevices(1, target, {{1, 3}, {2, 4}});
  EXPECT_THAT(m_data.rows("SELECT id || ' ' || name FROM Device"), ElementsAre(std::to_string(target) + " meter"));
  EXPECT_THAT(m_data.rows("SELECT id FROM Keyword ORDER BY id"), ElementsAre("3", "4"));
  EXPECT_THAT(m_data.rows("SELECT keywordId || ' ' || value FROM Acquisition ORDER BY keywordId, value"),
              ElementsAre("3 1", "3 3", "4 2", "4 4"));
  // Keyword 3 takes the "1" of the 6th, read later than its own "3" of the 5th. Keyword 4 keeps
  // its "4" of the 6th over the "2" that joins it from the 5th.
  EXPECT_THAT(m_data.rows("SELECT lastAcquisitionValue FROM Keyword ORDER BY id"), ElementsAre("1", "4"));
}

TEST_P(Managers, AMergeThatIsRefusedChangesNothing) {
  const int target = m_data.addDevice("replacement", 2);
  m_keywords.addKeywords(target, {counter("in")});
  m_acquisitions.saveData(1, "1", boost::posix_time::ptime({2024, 1, 5}));
  const auto everything = [&] {
    return m_data.rows(
        "SELECT name FROM Device UNION ALL SELECT name FROM Keyword UNION ALL "
        "SELECT keywordId || ' ' || value FROM Acquisition");
  };
  const auto before = everything();
  using Correspondences = std::vector<IDeviceManager::KeywordCorrespondence>;
  // The first pair would be valid with the right target, and in the last two cases the fault comes
  // only in the second pair. A merge that moved histories while still checking would therefore
  // leave a trace in everything().
  const std::vector<std::tuple<int, Correspondences, std::string>> refusals{
      {1, {{1, 3}}, "Invalid parameter targetDeviceId : a device can not be merged with itself"},
      {target, {{1, 3}, {2, 2}}, "Invalid parameter to : a keyword can not be merged with itself"},
      {target, {{1, 3}, {2, 1}}, "Invalid parameter to : 1 is not a keyword of the target device"}};
  for (const auto& [to, correspondences, message] : refusals) {
    // The names are captured with initializers because C++17 does not let a lambda capture
    // structured bindings directly.
    EXPECT_EQ(
        messageOf([&, to = to, &correspondences = correspondences] { m_devices.mergeDevices(1, to, correspondences); }),
        message);
    EXPECT_EQ(everything(), before) << message;
  }
}

// The source's history moves after the first transaction, in steps: a step that fails leaves the merge under way, its
// first steps committed, for the sweep to finish. The target's value of the same time as a moved one gives way, and the
// summaries of the periods that the moved values joined are made anew.
TEST_P(Managers, AMergedHistoryMovesInStepsThatTheSweepFinishesAfterAFailure) {
  const int target = m_data.addDevice("replacement", 2);
  m_keywords.addKeywords(target, {counter("in")});
  const auto start = boost::posix_time::ptime({2024, 1, 5});
  {
    database::CTransaction transaction(*m_data.provider());
    for (int second = 0; second < 3000; ++second)
      m_acquisitions.saveData(1, "1", start + boost::posix_time::seconds(second));
    m_acquisitions.saveData(2, "2", start);
    // This is the time of the source's value number 600, so the 9 has to give way to a 1. The 5 of
    // 01:00 meets no other value and is the latest of all.
    m_acquisitions.saveData(3, "9", start + boost::posix_time::minutes(10));
    m_acquisitions.saveData(3, "5", start + boost::posix_time::hours(1));
    for (const int keywordId : {1, 3})
      m_acquisitions.saveSummaryData(keywordId, EAcquisitionSummaryType::kHour, start);
    m_acquisitions.saveSummaryData(3, EAcquisitionSummaryType::kHour, start + boost::posix_time::hours(1));
    m_acquisitions.saveSummaryData(3, EAcquisitionSummaryType::kDay, start);
    transaction.commit();
  }
  const bool sqlite = GetParam() == support::kSqlite;
  if (!sqlite)
    m_data.execute(
        "CREATE FUNCTION halt() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'halted'; END $$ LANGUAGE plpgsql");
  // Moving a value of 00:30:00 or later fails, so at most the 1800 values before it can move until
  // the trigger is dropped.
  m_data.execute(sqlite ? "CREATE TRIGGER halt BEFORE UPDATE ON Acquisition WHEN old.date >= '20240105T003000' "
                          "BEGIN SELECT RAISE(ABORT, 'halted'); END"
                        : "CREATE TRIGGER halt BEFORE UPDATE ON Acquisition FOR EACH ROW "
                          "WHEN (old.date >= '20240105T003000') EXECUTE FUNCTION halt()");
  m_devices.mergeDevices(1, target, {{1, 3}});

  EXPECT_THAT(m_data.rows("SELECT id || ' ' || name FROM Device"), ElementsAre(std::to_string(target) + " meter"));
  // The first transaction has already removed the source's keywords and settled the last value: 5,
  // from 01:00, is later than the source's last at 00:49:59.
  EXPECT_THAT(m_data.rows("SELECT id || ' ' || lastAcquisitionValue FROM Keyword"), ElementsAre("3 5"));
  const auto moved = std::stoi(m_data.rows("SELECT COUNT(*) FROM Acquisition WHERE keywordId = 3").at(0));
  // The 2 allows for the target's own values. The bounds say that at least 500 values were moved
  // and committed before the failure, and none from 00:30 on.
  EXPECT_GE(moved, 500 + 2);
  EXPECT_LE(moved, 1800 + 2);
  const auto merged = [&] {
    std::vector<std::string> lines{std::to_string(m_acquisitions.getKeywordData(3, {}, {}, -1).size())};
    for (const auto type : {EAcquisitionSummaryType::kHour, EAcquisitionSummaryType::kDay}) {
      // Passing the figures through numbers evens out the way each engine writes them as text, so
      // that one expected list serves both.
      for (const auto& summary : m_acquisitions.getSummaries(3, type, {}, {}))
        lines.push_back(shared::concat(std::stod(summary->avg()), " ", std::stod(summary->min()), " ",
                                       std::stod(summary->max()), " ", summary->count()));
    }
    return lines;
  };
  m_data.execute("DROP TRIGGER halt" + std::string(sqlite ? "" : " ON Acquisition"));
  m_acquisitions.removeForgottenValues();
  // 3000 moved values and the 5 make 3001, the 9 being gone. The first hour averages 1 over 3000,
  // the second 5 over 1, and the day (3000 x 1 + 5) / 3001, with 1 as minimum and 5 as maximum.
  const std::vector<std::string> expected{"3001", "1 1 1 3000", "5 5 5 1", shared::concat(3005.0 / 3001, " 1 5 3001")};
  EXPECT_EQ(merged(), expected);
  // Nothing may remain under the source's keywords, and that includes the value of keyword 2,
  // which had no correspondence.
  EXPECT_THAT(m_data.rows("SELECT keywordId FROM Acquisition WHERE keywordId <> 3 UNION ALL "
                          "SELECT keywordId FROM AcquisitionSummary WHERE keywordId <> 3"),
              IsEmpty());
}

TEST_P(Managers, AFailedRemovalOrBlacklistingKeepsTheHistory) {
  giveBothAHistory();
  // Only the keywords refuse writes; values and summaries could still be deleted. A history
  // removed before the keyword's own change succeeded, and not rolled back, would thus show in the
  // count of 4.
  protect("Keyword");
  EXPECT_THROW(m_keywords.removeKeyword(1), database::CDatabaseException);
  EXPECT_THROW(m_keywords.updateKeywordBlacklistState(1, true), database::CDatabaseException);
  EXPECT_THROW(m_devices.removeDevice(2, "meter"), database::CDatabaseException);
  EXPECT_THROW(m_devices.updateDeviceBlacklistState(1, true), database::CDatabaseException);

  EXPECT_EQ(history().size(), 4u);
  EXPECT_EQ(m_devices.getDevices().size(), 1u);
  EXPECT_THAT(m_data.takeNotifications(), IsEmpty());
}

TEST_P(Managers, ADevicesStateGoesIntoTwoKeywordsMadeOnFirstUse) {
  m_devices.createDeviceStateKeywords(1, historization::EDeviceState::kAsleep, "", {});
  m_devices.createDeviceStateKeywords(1, historization::EDeviceState::kCustom, "id",
                                      shared::CDataContainer(R"({"a":1})"));

  // The first call makes both keywords and the second finds them, so only two creations are told.
  // A state without data is stored as {}, and the values themselves are not announced.
  EXPECT_THAT(m_data.rows("SELECT name, value FROM Acquisition, Keyword WHERE id = keywordId ORDER BY date, id"),
              ElementsAre("deviceState|Asleep", "deviceStateMessage|{}", "deviceState|Custom",
                          R"(deviceStateMessage|{"a":1})"));
  EXPECT_THAT(m_data.takeNotifications(),
              ElementsAre("keyword Create deviceState", "keyword Create deviceStateMessage"));
}

TEST_P(Managers, AnEventNeedsACode) {
  auto& events = *m_data.layer()->getEventLogger();
  database::entities::CEventLogger entry;
  entry.who = "client";
  EXPECT_EQ(messageOf<CEmptyResult>([&] { events.addEvent(entry); }), "The event code must be filled");

  entry.code = ESystemEventCode::kRuleFailed;
  EXPECT_EQ(events.getEvent(events.addEvent(entry))->who(), "client");
  // A count of 1 shows that the entry refused for its missing code was not stored.
  EXPECT_EQ(events.getEvents().size(), 1u);
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("event RuleFailed"));
}

}  // namespace
}  // namespace dataAccessLayer
