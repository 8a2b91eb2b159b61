/*
 * Feeds handwritten queries to the adapters that turn rows into records, plain values or JSON, and
 * checks what comes out. The record adapters are first checked field by field; the adapters that
 * skip building records are then held to the same result, by serialising the records read with the
 * same query. Columns find their fields by name, so a query chooses through its aliases which
 * fields are filled. The log is captured from the start of each test, since unknown columns and
 * skipped rows show there.
 */
#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/EntityAdapters.h"
#include "shared/currentTime/Provider.h"
#include "shared/dateTime/IsoTime.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace database::common::adapters {
namespace {

using testing::ElementsAre;

class Adapters : public support::COnBothEngines {
protected:
  template <typename Adapter>
  auto read(const std::string& sql) {
    // The adapter ends with this function; the plain auto return type makes the caller own the
    // results instead of referring into it.
    Adapter adapter;
    m_database.engine().queryEntities(&adapter, CQuery::customQuery(sql));
    return adapter.getResults();
  }

  support::CLogCapture m_log;
};
INSTANTIATE_ON_BOTH_ENGINES(Adapters);

TEST_P(Adapters, FillTheFieldsThatHaveAColumn) {
  // Neither the capitals of TYPE nor the small letters of 'day' keep them from the field and its
  // enumeration. Without a column, keywordId stays undefined, which differs from a column holding
  // NULL.
  const auto summaries = read<CAcquisitionSummaryAdapter>(
      "SELECT 'day' AS TYPE, '20201231T235959' AS date, 1.5 AS avgValue, 3 AS count, 'x' AS foo");

  ASSERT_EQ(summaries.size(), 1U);
  const auto& summary = *summaries.front();
  EXPECT_EQ(summary.type(), entities::EAcquisitionSummaryType::kDay);
  EXPECT_EQ(shared::dateTime::toIsoString(summary.date()), "20201231T235959");
  EXPECT_EQ(summary.avg(), "1.5");
  EXPECT_EQ(summary.count(), 3);
  EXPECT_FALSE(summary.keywordId.isDefined());
  EXPECT_TRUE(m_log.contains("Unknown column Name= foo Value=x"));
}

// The written form of each row is its record's JSON; a column that no field reads is told of on every row.
TEST_P(Adapters, WriteEachRowAsItsRecordsJson) {
  const auto sql = "SELECT 7 AS id, 'x' AS foo, 'a' AS name UNION ALL SELECT 8, 'y', 'b'";
  std::string json = "[";
  const entities::CPage blank;
  // The writer appends the rows and the commas between them; the brackets are the caller's, here
  // and in the tests below.
  CEntityJsonWriter writer(blank, json);
  m_database.engine().queryEntities(&writer, CQuery::customQuery(sql));
  EXPECT_TRUE(m_log.contains("Unknown column Name= foo Value=x"));
  EXPECT_TRUE(m_log.contains("Unknown column Name= foo Value=y"));
  EXPECT_EQ(json + "]", shared::CDataContainer::from(read<CPageAdapter>(sql)).serialize());
  EXPECT_EQ(writer.lastId(), 8);
}

// Texts are written as they are when they need no escape, and otherwise as the record would be; bytes that are not
// UTF-8, or a NUL, as they read.
TEST_P(Adapters, WriteEachCellAsItsRecordWouldWhateverItHolds) {
  // Row 2 holds JSON with spaces and numbers written otherwise than a serialiser would, row 3 a
  // real tab, quotes and a backslash. Rows 6 and 7 have the character to escape in the last place
  // of texts of 8 and 16 characters; row 5 is as long as row 6 and needs no escape.
  std::string sql =
      "SELECT 1 AS id, NULL AS title, NULL AS configuration, NULL AS sizeX "
      "UNION ALL SELECT 2, '', '{ \"a\" : [1, 2.50, 1e2] }', 3 "
      "UNION ALL SELECT 3, 'tab\t\"q\" back\\slash', '{\"a\":\"\\u00e9\\/\"}', -4 "
      "UNION ALL SELECT 4, 'caf\xc3\xa9 1234567', '[]', 0 "
      "UNION ALL SELECT 5, '12345678', '{\"a\":{\"b\":[true,null]}}', 5 "
      "UNION ALL SELECT 6, '1234567\"', '{}', 6 "
      "UNION ALL SELECT 7, '123456789012345\\', '{}', 7 "
      "UNION ALL SELECT 12, LONG, '{\"a\": \"\\\\' || LONG || '\",\"b\":[0.5,2.25]}', 12 "
      "UNION ALL SELECT 13, 'short', '{}', 13";
  // Rows larger than those before them, and after them smaller ones.
  const std::string repeated = GetParam() == support::kSqlite ? "printf('%.5000c', 'x')" : "repeat('x', 5000)";
  // The engine builds the 5000 characters itself. The replacement does not contain the word
  // searched for, so the loop ends.
  for (auto at = sql.find("LONG"); at != std::string::npos; at = sql.find("LONG"))
    sql.replace(at, 4, repeated);
  // SQLite types each value and not the column, so bytes, a number in a text column and a word in
  // a number column can follow the rows above.
  if (GetParam() == support::kSqlite)
    sql +=
        " UNION ALL SELECT 8, CAST(x'61ff0062' AS TEXT), CAST(x'7b2261223a22ff227d' AS TEXT), 8 "
        "UNION ALL SELECT 9, CAST(x'610062' AS TEXT), x'7b7d', 9 UNION ALL SELECT 10, x'', '{}', 10 "
        "UNION ALL SELECT 11, 42, '{}', 'eleven'";
  std::string json = "[";
  const entities::CWidget blank;
  CEntityJsonWriter writer(blank, json);
  m_database.engine().queryEntities(&writer, CQuery::customQuery(sql));
  // Nine rows come from the common part and four from SQLite's: even the word given as a size does
  // not cost its row.
  EXPECT_EQ(writer.rowsWritten(), GetParam() == support::kSqlite ? 13U : 9U);
  EXPECT_EQ(json + "]", shared::CDataContainer::from(read<CWidgetAdapter>(sql)).serialize());

  // An enumeration's name and a date are read of the text too, the same name as often as it comes, in any case; a date
  // that does not read is kept as it was stored.
  const auto keywords =
      "SELECT 1 AS id, 'Get' AS accessMode, '20200301T140509' AS lastAcquisitionDate, 1 AS blacklist "
      "UNION ALL SELECT 2, 'GetSet', '2020-03-01 14:05:09.250', 0 UNION ALL SELECT 3, NULL, 'soon', NULL "
      "UNION ALL SELECT 4, 'Sometimes', '20200301T140509', 1 UNION ALL SELECT 5, 'NoAccess', '', 2 "
      "UNION ALL SELECT 6, 'NoAccess', '', 2 UNION ALL SELECT 7, 'noaccess', '', 2 "
      "UNION ALL SELECT 8, 'NoAccesss', '', 2 UNION ALL SELECT 9, 'NoAccess', '', 2";
  json = "[";
  const entities::CKeyword keyword;
  CEntityJsonWriter keywordWriter(keyword, json);
  m_database.engine().queryEntities(&keywordWriter, CQuery::customQuery(keywords));
  // Of nine rows, 4 and 8 are dropped, as 'Sometimes' and 'NoAccesss' name no access mode. Row 3
  // stays despite its date, and row 7 despite its small letters.
  EXPECT_EQ(keywordWriter.rowsWritten(), 7U);
  const auto records = read<CKeywordAdapter>(keywords);
  EXPECT_EQ(json + "]", shared::CDataContainer::from(records).serialize());

  // The same as the values alone.
  FieldValues values;
  CFieldValuesAdapter<entities::CKeyword> valuesAdapter(values);
  m_database.engine().queryEntities(&valuesAdapter, CQuery::customQuery(keywords));
  // The loop indexes both sides by the same number, so a difference in length must end the test
  // here.
  ASSERT_EQ(values.ids.size(), records.size());
  for (std::size_t record = 0; record < records.size(); ++record) {
    const auto& fields = records[record]->fieldList();
    for (std::size_t field = 0; field < fields.size(); ++field) {
      std::string value;
      fields[field].appendJson(*records[record], value);
      EXPECT_EQ(values.value(record, field), value) << fields[field].key << " of " << values.ids[record];
    }
  }
}

TEST_P(Adapters, ReadNullAsADefinedDefault) {
  // A NULL column still marks its field as defined, with the default of its kind: an empty
  // container, true, the user category, and for the rule's date below the current time.
  const auto plugin =
      read<CPluginAdapter>("SELECT NULL AS type, NULL AS configuration, NULL AS autoStart, NULL AS category").at(0);
  EXPECT_TRUE(plugin->type.isDefined());
  EXPECT_TRUE(plugin->configuration().empty());
  EXPECT_TRUE(plugin->autoStart());
  EXPECT_EQ(plugin->category(), entities::EPluginCategory::kUser);

  const auto rule = read<CRuleAdapter>("SELECT NULL AS startDate").at(0);
  EXPECT_TRUE(rule->startDate.isDefined());
  EXPECT_LT(shared::currentTime::Provider().now() - rule->startDate(), boost::posix_time::hours(2));
  EXPECT_THAT(read<CSingleValueAdapter<std::string>>("SELECT NULL"), ElementsAre(""));
}

TEST_P(Adapters, SkipARowThatDoesNotConvertAndReadOn) {
  m_database.execute(
      "INSERT INTO Rule (name, interpreter, editor, state, configuration, startDate) VALUES "
      "('first', '', '', 'Running', '{}', NULL), ('bad enum', '', '', 'Paused', '{}', NULL), "
      "('bad JSON', '', '', 'Error', '{', NULL), ('bad date', '', '', 'Error', '{}', 'soon'), "
      "('last', '', '', 'Error', '{}', '20200101T000000')");

  const auto rules = read<CRuleAdapter>("SELECT * FROM Rule ORDER BY id");

  // An unknown state, broken JSON and an unreadable date each cost their own row alone. A rule's
  // date is stricter here than a keyword's last acquisition date, which is kept as stored.
  ASSERT_EQ(rules.size(), 2U);
  EXPECT_EQ(rules[0]->name(), "first");
  EXPECT_EQ(rules[1]->name(), "last");
  EXPECT_TRUE(m_log.contains("Skipping a row that cannot be read"));
}

TEST_P(Adapters, ReadPlainValues) {
  EXPECT_THAT(read<CSingleValueAdapter<bool>>("SELECT 1 UNION ALL SELECT 0"), ElementsAre(true, false));
  EXPECT_THAT(read<CSingleValueAdapter<double>>("SELECT -2.5"), ElementsAre(-2.5));
  EXPECT_THROW(read<CSingleValueAdapter<int>>("SELECT 1, 2"), CDatabaseException);

  // Two columns for three types: the missing last one keeps its default, whereas the single value
  // adapter above refuses a surplus column.
  const auto row = read<CMultipleValueAdapter<int, std::string, boost::posix_time::ptime>>("SELECT 4, 'a'").at(0);
  EXPECT_EQ(row.get<0>(), 4);
  EXPECT_EQ(row.get<1>(), "a");
  EXPECT_TRUE(row.get<2>().is_not_a_date_time());

  // NULL reads as an empty text, and of two columns with the same name the first value stays: 1,
  // not 3.
  EXPECT_THAT(read<CGenericAdapter>("SELECT 1 AS a, NULL AS b, 3 AS a"),
              ElementsAre(IDatabaseRequester::Row{{"a", "1"}, {"b", ""}}));
}

}  // namespace
}  // namespace database::common::adapters
