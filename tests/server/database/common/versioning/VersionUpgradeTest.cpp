/*
 * Checks that loading an old database brings it to version 5.1.0 with its data converted, on both
 * database engines. The fixture builds a version 1.0.0 database, a test plants rows in the old
 * layout with raw SQL, load() runs the upgrade, and the test reads the outcome back as rows whose
 * columns are joined by '|'. Further tests leave that path: a step that fails, a damaged database
 * and one that is newer. Old rows have to be planted before load(), since the upgrade changes the
 * tables they go into.
 */
#include <gmock/gmock.h>

#include "server/database/ITableCreationScriptProvider.h"
#include "server/database/common/versioning/StoredVersion.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace database::common::versioning {
namespace {

using testing::ElementsAre;

/// Starts with an empty database of version 1.0.0.
class Upgrades : public testing::TestWithParam<support::Engine> {
protected:
  // The creation scripts give the tables without later columns, such as lastAcquisitionDate in
  // Keyword or count in AcquisitionSummary, which the upgrade adds. Configuration is then replaced
  // by its old form, with a row for each section and name, and holds nothing but the version.
  Upgrades() {
    m_engine->initialize();
    const auto scripts = m_engine->getTableCreationScriptProvider();
    for (const auto& table : scripts->getTables())
      execute(scripts->getTable(table));
    for (const auto& index : scripts->getTableIndexes())
      execute(index);
    execute("DROP TABLE Configuration");
    execute("CREATE TABLE Configuration (section TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL)");
    execute("INSERT INTO Configuration VALUES ('Database', 'Version', '1.0.0')");
  }

  // Each call takes a new provider, so a second load() in a test acts as a restart and continues
  // from the version that the first one stored.
  bool load() { return m_installation.newProvider()->load(); }

  // Both arguments are pasted into the SQL as they are, so neither may hold a quote. Ids count up
  // from 1 in the order of the calls, and tests rely on that when they write a keywordId.
  void addKeyword(const std::string& capacity, const std::string& name) {
    execute("INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure) VALUES (1, '" + capacity +
            "', 'Get', '" + name + "', 'String', 'Absolute')");
  }

  void execute(const std::string& sql) { support::execute(*m_engine, sql); }
  std::vector<std::string> rows(const std::string& sql) { return support::rows(*m_engine, sql); }
  std::string version() { return getDatabaseVersion(*m_engine).toString(); }

  /// The columns and the indexes.
  std::vector<std::string> catalogue(IDatabaseRequester& engine) {
    // sqlite_master lists tables and indexes alike. The LEFT JOIN keeps an index in the listing
    // although it has no columns of its own to join.
    if (GetParam() == support::kSqlite) {
      return support::rows(
          engine,
          "SELECT m.type, m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_master m "
          "LEFT JOIN pragma_table_info(m.name) p ORDER BY m.type, m.name, p.cid");
    }
    // Sorting by ordinal_position without selecting it makes the order of the columns count: a
    // column added at another place moves its line, and the comparison fails.
    auto all = support::rows(engine,
                             "SELECT table_name, column_name, data_type, is_nullable, column_default "
                             "FROM information_schema.columns WHERE table_schema = current_schema() "
                             "ORDER BY table_name, ordinal_position");
    for (const auto& index : support::rows(engine,
                                           "SELECT indexname, indexdef FROM pg_indexes "
                                           "WHERE schemaname = current_schema() ORDER BY indexname"))
      all.push_back(index);
    return all;
  }

  /// What the builds before summaries were kept in double precision made in PostgreSQL.
  void giveTheEarlierLayout() {
    // In PostgreSQL, REAL is single precision. SQLite is left as it is, so there this method
    // changes nothing.
    if (GetParam() != support::kPostgresql)
      return;
    for (const auto* column : {"avgValue", "minValue", "maxValue"})
      execute(std::string("ALTER TABLE AcquisitionSummary ALTER COLUMN ") + column + " TYPE REAL");
    execute("DROP INDEX acqKeywordIdDateIndex");
  }

  // The order of these members matters: the log is captured before the installation exists, and
  // the engine is made from the installation.
  support::CLogCapture m_log;
  support::CDatabaseInstallation m_installation{GetParam(), {{"server.acquisitionLifetime", "0"}}};
  const boost::shared_ptr<IDatabaseRequester> m_engine = m_installation.newEngine();
};
INSTANTIATE_ON_BOTH_ENGINES(Upgrades);

TEST_P(Upgrades, KeepDevicesRulesAndKeywords) {
  execute("INSERT INTO Device (pluginId, name, friendlyName, model) VALUES (1, 'a', 'A', 'M'), (1, 'b', 'B', NULL)");
  execute("INSERT INTO Rule (name, interpreter, editor) VALUES ('a', 'Python', ''), ('b', 'Lua', '')");
  execute("INSERT INTO PluginEventLogger (eventDate, pluginName, pluginVersion) VALUES ('20190101T000000', 'p', '1')");
  addKeyword("text", "label");
  addKeyword("rssi", "rssi");
  // The newest value is inserted first, so taking the last row inserted as the last acquisition
  // would give 'oldest' and fail.
  execute("INSERT INTO Acquisition VALUES ('20190102T000000', 1, 'newest'), ('20190101T000000', 1, 'oldest')");

  ASSERT_TRUE(load());

  EXPECT_EQ(version(), "5.1.0");
  // The last column is filled from the model, and stays NULL where the model is NULL.
  EXPECT_THAT(rows("SELECT * FROM Device ORDER BY id"),
              ElementsAre("1|1|a|A|M|NULL|NULL|0|M", "2|1|b|B|NULL|NULL|NULL|0|NULL"));
  EXPECT_THAT(rows("SELECT interpreter FROM Rule ORDER BY id"), ElementsAre("vPython27", "Lua"));
  EXPECT_THAT(rows("SELECT * FROM PluginEventLogger"), ElementsAre());
  // A keyword of capacity rssi is renamed throughout, its friendly name included. It has no
  // acquisitions, so its last value and date stay NULL.
  EXPECT_THAT(rows("SELECT name, friendlyName, capacityName, blacklist, lastAcquisitionValue, lastAcquisitionDate, "
                   "historyDepth FROM Keyword ORDER BY id"),
              ElementsAre("label|NULL|text|0|newest|20190102T000000|Default",
                          "signalPower|signalPower|signalPower|0|NULL|NULL|Default"));
}

TEST_P(Upgrades, GatherTheOldSettingsIntoSections) {
  execute(R"(INSERT INTO Configuration VALUES ('install', 'firstStart', 'true'), ('system', 'language', 'fr'),
             ('system', 'advancedParameters', '1'), ('system', 'refreshPage', 'false'), ('system', 'other', 'x'),
             ('system', 'dateFormatString', 'LLL'), ('system', 'basicAuthentication', '{"active":true}'),
             ('system', 'location', '{"latitude":"48.8","longitude":2.5,"altitude":"35"}'))");

  ASSERT_TRUE(load());

  // Texts become typed JSON: '1' turns into true and 'false' into false, while the longitude 2.5
  // turns into a string like the other coordinates. The location had no timezone and gets
  // Europe/Paris, and the unknown setting 'other' is dropped.
  EXPECT_THAT(rows("SELECT section, value FROM Configuration ORDER BY section"),
              ElementsAre("databaseVersion|5.1.0",
                          R"(external.webClient|{"language":"fr","advancedParametersActive":true,)"
                          R"("dateFormatString":"LLL","refreshPage":false})",
                          R"(server|{"firstStart":true,"location":{"status":"userDefined","latitude":"48.8",)"
                          R"("longitude":"2.5","altitude":"35","timezone":"Europe/Paris"},)"
                          R"("basicAuthentication":{"active":true}})"));
}

TEST_P(Upgrades, LeaveAnIncompleteOldLocationUnset) {
  execute(R"(INSERT INTO Configuration VALUES ('install', 'firstStart', 'false'),
             ('system', 'location', '{"latitude":"48.8","altitude":"35","timezone":"Europe/Rome"}'))");

  ASSERT_TRUE(load());

  EXPECT_THAT(rows("SELECT value FROM Configuration WHERE section = 'server'"), ElementsAre(R"({"firstStart":false})"));
  EXPECT_TRUE(m_log.contains("The old location lacks longitude, so it is left unset"));
}

TEST_P(Upgrades, KeepSettingsThatAreInSectionsAlready) {
  // The table has its newer form while the stored version still says 1.0.0, so the upgrade has to
  // go by the columns it finds. Reading the name column here would fail.
  execute("DROP TABLE Configuration");
  execute("CREATE TABLE Configuration (section TEXT PRIMARY KEY, value TEXT, lastModificationDate TEXT)");
  execute(R"(INSERT INTO Configuration VALUES ('databaseVersion', '1.0.0', NULL), ('server', '{"a":1}', NULL))");

  ASSERT_TRUE(load());

  EXPECT_THAT(rows("SELECT value FROM Configuration ORDER BY section"), ElementsAre("5.1.0", R"({"a":1})"));
}

TEST_P(Upgrades, CountDurationsInSeconds) {
  addKeyword("duration", "used");
  addKeyword("duration", "never used");
  addKeyword("text", "other");
  // Keyword 1 is a duration and keyword 3 a text with a value of the same shape, which has to stay
  // untouched. 'soon' cannot be read as a duration and becomes 0.0, while 00:01:30.5 becomes
  // 90.500000.
  execute(
      "INSERT INTO Acquisition VALUES ('20190101T000000', 1, 'soon'), ('20190102T000000', 1, '00:01:30.5'), "
      "('20190102T000000', 3, '00:01:30')");
  execute(
      "INSERT INTO AcquisitionSummary VALUES ('Hour', '20190101T000000', 1, 2, 1, 3), "
      "('Hour', '20190101T000000', 3, 2, 1, 3)");

  ASSERT_TRUE(load());

  EXPECT_THAT(rows("SELECT units, lastAcquisitionValue FROM Keyword ORDER BY id"),
              ElementsAre("data.units.second|90.500000", "data.units.second|NULL", "NULL|00:01:30"));
  EXPECT_THAT(rows("SELECT value FROM Acquisition ORDER BY keywordId, date"),
              ElementsAre("0.0", "90.500000", "00:01:30"));
  // Summaries of durations were in hours: 2, 1 and 3 times 3600 give 7200, 3600 and 10800. Keyword
  // 3 keeps 2, 1 and 3, so the filter does not find it.
  EXPECT_THAT(
      rows("SELECT keywordId FROM AcquisitionSummary WHERE avgValue = 7200 AND minValue = 3600 AND maxValue = 10800"),
      ElementsAre("1"));
}

TEST_P(Upgrades, RecomputeMonthsAndYearsFromTheDays) {
  execute(
      "INSERT INTO AcquisitionSummary VALUES ('Day', '20191015T000000', 1, 2.25, 1.5, 3.5), "
      "('Day', '20191016T000000', 1, 4.25, 0.5, 123456789.5), ('Day', '20191101T000000', 1, 9.75, 8.5, 9.5), "
      "('Month', '20190901T000000', 1, 0, 0, 0), ('Year', '20190101T000000', 1, 0, 0, 0)");

  ASSERT_TRUE(load());

  // October is (2.25 + 4.25) / 2 = 3.25. The year averages its months, (3.25 + 9.75) / 2 = 6.5,
  // where averaging the three days would give about 5.42. September has no days, so its old row is
  // gone. Single precision would turn 123456789.5 into 123456792.
  EXPECT_THAT(rows("SELECT * FROM AcquisitionSummary WHERE type <> 'Day' ORDER BY type, date"),
              ElementsAre("Month|20191001T000000|1|3.25|0.5|123456789.5|1", "Month|20191101T000000|1|9.75|8.5|9.5|1",
                          "Year|20190101T000000|1|6.5|0.5|123456789.5|1"));
}

TEST_P(Upgrades, GiveTheLayoutOfAFreshDatabaseWhicheverVersionTheyStartAt) {
  const support::CTestDatabase fresh(GetParam());
  const auto expected = catalogue(fresh.engine());
  // Two empty listings would be equal, so this makes sure that there is something to compare.
  ASSERT_THAT(expected, testing::Contains(testing::HasSubstr("acq")));

  // The second pass starts at 5.1.0, where the first one ended. No version step is left then, yet
  // load() still has to put the earlier PostgreSQL layout right.
  for (const auto* from : {"1.0.0", "5.1.0"}) {
    giveTheEarlierLayout();
    ASSERT_EQ(version(), from);
    ASSERT_TRUE(load());
    EXPECT_EQ(catalogue(*m_engine), expected) << from;
  }
  // This test's own connection has written nothing since the upgrade, and so would not know its columns yet.
  const auto upgraded = m_installation.newEngine();
  upgraded->initialize();
  // Single precision cannot hold either value: 12345678.9 would be rounded, and 1e39 lies beyond
  // its largest number, about 3.4e38.
  support::execute(*upgraded,
                   "INSERT INTO AcquisitionSummary VALUES ('Hour', '20240101T100000', 1, 12345678.9, 1e39, 1, 1)");
  EXPECT_THAT(rows("SELECT count(*) FROM AcquisitionSummary WHERE avgValue = 12345678.9 AND minValue = 1e39"),
              ElementsAre("1"));
}

TEST_P(Upgrades, StopAtTheVersionBeforeAFailingStepAndResumeThere) {
  // The step to 4.1.0 adds this same column, so it fails on the duplicate. The steps before it
  // have each stored their version, which leaves the database at 4.0.1.
  execute("ALTER TABLE Keyword ADD COLUMN lastAcquisitionDate TEXT");

  EXPECT_FALSE(load());
  EXPECT_EQ(version(), "4.0.1");
  EXPECT_TRUE(m_log.contains("Failed to upgrade database (4.0.1 -> 4.1.0) : "));

  // The failed step had added another column first, and would fail on that one now had it not been rolled back.
  execute("ALTER TABLE Keyword DROP COLUMN lastAcquisitionDate");
  // The same trick stops the next load() at a later step, once the steps up to 4.4.0 have
  // succeeded.
  execute("ALTER TABLE AcquisitionSummary ADD COLUMN count INTEGER");
  EXPECT_FALSE(load());
  EXPECT_EQ(version(), "4.4.0");

  execute("ALTER TABLE AcquisitionSummary DROP COLUMN count");
  EXPECT_TRUE(load());
  EXPECT_EQ(version(), "5.1.0");
}

TEST_P(Upgrades, NeverRecreateADatabaseThatHoldsData) {
  execute("INSERT INTO Page (name) VALUES ('home')");
  // The damage adds up from one round to the next, until both Widget and Configuration are gone.
  // The row in Page is the data that must survive each refused load().
  for (const auto* damage : {"DROP TABLE Widget", "UPDATE Configuration SET value = 'one'", "DELETE FROM Configuration",
                             "DROP TABLE Configuration"}) {
    execute(damage);
    EXPECT_FALSE(load()) << damage;
    EXPECT_THAT(rows("SELECT name FROM Page"), ElementsAre("home")) << damage;
  }

  // The tables are as damaged as before, and just the data is gone. That alone lets load() succeed
  // and build the database up to 5.1.0.
  execute("DELETE FROM Page");
  EXPECT_TRUE(load());
  EXPECT_EQ(version(), "5.1.0");
}

TEST_P(Upgrades, LeaveANewerSchemaAlone) {
  execute("UPDATE Configuration SET value = '6.0.0'");
  // A missing Widget makes load() fail on an older database, as the test above shows. Here it goes
  // unnoticed, because a newer schema is not examined against this one.
  execute("DROP TABLE Widget");

  EXPECT_TRUE(load());

  EXPECT_EQ(version(), "6.0.0");
  EXPECT_FALSE(m_log.contains("Upgrading database"));
}

}  // namespace
}  // namespace database::common::versioning
