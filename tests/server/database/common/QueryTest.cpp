/*
 * Checks the statements that CQuery builds, first as text without a database, then by running them
 * on both engines. A statement keeps its values apart from its text: text() is the same whatever
 * they are, str() writes them in as literals, and forLog() puts a question mark for those that may
 * come from outside. The fixture fills two tables whose rows the expected results rely on, and
 * builds its statements in one query object that is cleared for each.
 */
#include <numeric>
#include <optional>

#include <Poco/LocalDateTime.h>
#include <gmock/gmock.h>

#include "server/database/common/DatabaseTables.h"
#include "server/database/common/Query.h"
#include "server/database/entities/Enums.h"
#include "shared/DataContainer.h"
#include "shared/dateTime/IsoTime.h"
#include "support/database/TestDatabase.h"

namespace database::common {
namespace {

using namespace tables;
using testing::ElementsAre;

TEST(Query, WritesEachKindOfValueAsItsLiteral) {
  // Quotes are doubled, also those inside JSON, which is written without its spaces first. Floats
  // get 9 digits and doubles 17, enough to read the same number back. A time has a fraction of six
  // digits only if it has one at all, so .25 becomes .250000. A rule state that was never set is
  // written as 'Stopped'.
  const std::pair<CSqlExpression, const char*> cases[] = {
      {"it's", "'it''s'"},
      {"", "''"},
      {'\'', "''''"},
      {-5, "-5"},
      {18446744073709551615ULL, "18446744073709551615"},
      {0.1F, "0.100000001"},
      {0.1, "0.10000000000000001"},
      {true, "'1'"},
      {shared::dateTime::fromIsoString("20240105T070809.25"), "'20240105T070809.250000'"},
      {Poco::LocalDateTime(2024, 1, 5, 7, 8, 9).utc(), "'20240105T070809'"},
      {entities::ERuleState::kError, "'Error'"},
      {entities::ERuleState(), "'Stopped'"},
      {shared::CDataContainer(R"({"a": "b'"})"), R"('{"a":"b''"}')"},
      {std::vector<std::string>{"a", "?"}, "( 'a', '?') "},
  };
  for (const auto& [value, literal] : cases)
    EXPECT_EQ(CQuery::formatValue(value), literal);
}

TEST(Query, HasTheSameTextWhateverItsValues) {
  const auto rename = [](int id, const std::string& name) {
    return CQuery().update(kPage).set(kPage.name, name).where(kPage.id, "=", id).statement();
  };
  // The hostile name changes only the value, never the text, so it cannot become SQL.
  EXPECT_EQ(rename(1, "a").text(), rename(2, "'; DROP TABLE Page; --").text());
  EXPECT_EQ(rename(1, "a").str(), " UPDATE  Page  SET name='a' WHERE id = 1 ");
}

TEST(Query, BuiltOnceTakesOtherValuesInTheOrderOfItsOwn) {
  // These values only hold the places: the first is that of SET, the second that of WHERE, and
  // withValues fills them in this order.
  const auto rename = CQuery().update(kPage).set(kPage.name, "").where(kPage.id, "=", 0).statement();
  const std::string name = "b", own = "Hour";
  const auto renamed = rename.withValues({name, 2});
  EXPECT_EQ(renamed.str(), " UPDATE  Page  SET name='b' WHERE id = 2 ");
  EXPECT_EQ(renamed.text(), rename.text());
  EXPECT_EQ(renamed.forLog(), " UPDATE  Page  SET name='?' WHERE id = 2 ");
  EXPECT_EQ(rename.withValues({{own, /*isShown*/ true}, 3}).forLog(), " UPDATE  Page  SET name='Hour' WHERE id = 3 ");
  // withValues gives a new statement and leaves the one it is called on as it was, so one can
  // serve many calls.
  EXPECT_EQ(rename.str(), " UPDATE  Page  SET name='' WHERE id = 0 ");
  // One value too few and one too many are both refused, rather than leaving an old value in
  // place.
  EXPECT_THROW(rename.withValues({name}), std::invalid_argument);
  EXPECT_THROW(rename.withValues({name, 2, 3}), std::invalid_argument);
}

TEST(Query, LogsTheServersOwnTextsAndHidesTheValuesThatMayComeFromOutside) {
  const std::string kept = "a value";
  // The type decides: a string literal is the server's own text and is shown, as are enums,
  // booleans, numbers and times, while a std::string, a string view, JSON or a list of strings is
  // hidden. ownText shows a text that is not a literal.
  const std::pair<CSqlExpression, const char*> cases[] = {
      {std::string("pass'word"), "'?'"},
      {CSqlExpression::borrowedText(kept), "'?'"},
      {std::string_view("secret"), "'?'"},
      {shared::CDataContainer(R"({"password": "x"})"), "'?'"},
      {std::vector<std::string>{"a", "b"}, "( '?', '?') "},
      {"Hour", "'Hour'"},
      {CSqlExpression::ownText(kPage.getName()), "'Page'"},
      {entities::ERuleState::kError, "'Error'"},
      {true, "'1'"},
      {-5, "-5"},
      {shared::dateTime::fromIsoString("20240105T070809"), "'20240105T070809'"},
  };
  for (const auto& [value, logged] : cases)
    EXPECT_EQ(value.forLog(), logged) << value.str();

  // A custom query is logged as written, its quoted defaults included.
  const auto ddl = CQuery::customQuery("CREATE TABLE T (c TEXT DEFAULT 'user', d TEXT DEFAULT 'it''s')");
  EXPECT_EQ(ddl.statement().forLog(), ddl.str());
  // Only the literal after the word PASSWORD is hidden, in either case of letters. The doubled
  // quote in 'a''b' does not end it, or the rest of the password would be logged.
  EXPECT_EQ(CQuery::customQuery("CREATE ROLE r PASSWORD 'a''b' LOGIN; ALTER ROLE r password  'c'").statement().forLog(),
            "CREATE ROLE r PASSWORD '?' LOGIN; ALTER ROLE r password  '?'");
  const auto update = CQuery().update(kPage).set(kPage.name, std::string("home")).where(kPage.id, "=", 3);
  EXPECT_EQ(update.statement().forLog(), " UPDATE  Page  SET name='?' WHERE id = 3 ");
}

TEST(Query, TakesItsTypeFromItsFirstStatementUntilCleared) {
  CQuery query;
  // The select that follows feeds the insert and must not change the type.
  EXPECT_EQ(query.insertInto(kPage, kPage.name).select("a").getQueryType(), CQuery::kInsert);
  EXPECT_EQ(query.clear().deleteFrom(kPage).getQueryType(), CQuery::kDelete);
  EXPECT_EQ(query.str(), " DELETE FROM  Page ");
}

class Statements : public support::COnBothEngines {
protected:
  // The tests count on ids given from 1 in this order: a is 1, b is 2, c is 3. Page b has no
  // widget, and '10.5' sorts before '9.5' as text but after it as a number.
  Statements() {
    m_database.execute("INSERT INTO Page (name, pageOrder) VALUES ('a', 2), ('b', 1), ('c', 2)");
    m_database.execute("INSERT INTO Widget (idPage, type) VALUES (1, '9.5'), (1, '10.5'), (3, '4')");
  }

  // Empties the one query and returns it, so a second call wipes the statement built by the first.
  // Subqueries therefore have a CQuery of their own.
  CQuery& query() { return m_query->clear(); }
  int run(const CQuery& statement) { return m_database.engine().queryStatement(statement); }
  std::vector<std::string> rows(const CQuery& select) { return support::rows(m_database.engine(), select); }

private:
  const boost::shared_ptr<CQuery> m_query = m_database.engine().newQuery();
};
INSTANTIATE_ON_BOTH_ENGINES(Statements);

TEST_P(Statements, FilterSortAndPage) {
  // The return type is spelled out because a plain lambda would return a copy of the query.
  const auto names = [this]() -> CQuery& { return query().select(kPage.name).from(kPage); };
  const auto pagesWithWidgets = CQuery().select(kWidget.idPage).from(kWidget).where(kWidget.type, "<>", "4");

  // a and c share the order 2; the name decides between them, in ascending order.
  EXPECT_THAT(rows(names().orderBy(kPage.pageOrder, CQuery::kDesc, kPage.name)), ElementsAre("a", "c", "b"));
  // One row after skipping two: of a, b, c only c is left.
  EXPECT_THAT(rows(names().orderBy(kPage.id).limit(1, 2)), ElementsAre("c"));
  // AND binds before OR, so this keeps c, whose id is above 2, and a by its name.
  EXPECT_THAT(rows(names().whereTrue().andWhere(kPage.id, ">", 2).orWhere(kPage.name, "=", "a").orderBy(kPage.id)),
              ElementsAre("a", "c"));
  EXPECT_THAT(rows(names().where(kPage.name, "<>", "b").andWhere(kPage.id, " IN ", pagesWithWidgets)),
              ElementsAre("a"));
  EXPECT_THAT(rows(names().where(kPage.id, " IN ", std::vector{2, 7})), ElementsAre("b"));
  // An empty list must match no row instead of making the statement invalid.
  EXPECT_THAT(rows(names().where(kPage.id, " IN ", std::vector<int>())), ElementsAre());
  EXPECT_THAT(rows(names().where(kPage.name, " IN ", std::vector<std::string>())), ElementsAre());
  EXPECT_THAT(rows(names().where(kPage.id, "=", 1).appendUnionAll().select("z")), ElementsAre("a", "z"));
  EXPECT_EQ(m_database.engine().queryCount(query().selectExists(pagesWithWidgets)), 1);
}

// One statement serves lists of every length, longer ones too than the engines take as parameters; on PostgreSQL, the
// list of an IN condition is bound so too.
TEST_P(Statements, SelectTheRowsOfAListOfIdsBoundAsOneValue) {
  // The ids 3 to 40,002, of which only 3 has a row.
  std::vector<int> many(40'000);
  std::iota(many.begin(), many.end(), 3);
  // An id without a row is passed over, and one given twice yields its row once.
  const std::pair<std::vector<int>, std::vector<std::string>> cases[] = {
      {{2, 7}, {"b"}}, {{}, {}}, {{3, 1, 1}, {"a", "c"}}, {many, {"c"}}};
  std::optional<std::string> text;
  std::optional<std::string> inText;
  for (const auto& [ids, names] : cases) {
    auto& select = query().select(kPage.name).from(kPage);
    select.appendOneOf("WHERE ", kPage.id, ids).orderBy(kPage.id);
    EXPECT_THAT(rows(select), testing::ElementsAreArray(names)) << ids.size();
    // The first round compares the text with itself, each later one with that of the round before.
    EXPECT_EQ(select.statement().text(), text.value_or(select.statement().text()));
    text = select.statement().text();

    // Clears the object that select refers to as well, so everything needed from the first
    // statement is read before this.
    auto& in = query().select(kPage.name).from(kPage);
    in.appendIn("WHERE ", kPage.id, ids).orderBy(kPage.id);
    EXPECT_THAT(rows(in), testing::ElementsAreArray(names)) << ids.size();
    if (GetParam() == support::kPostgresql) {
      EXPECT_EQ(in.statement().text(), inText.value_or(in.statement().text()));
    }
    inText = in.statement().text();
  }
  auto& both = query().select(kPage.name).from(kPage).where(kPage.name, "<>", "a");
  EXPECT_THAT(rows(both.appendOneOf("AND ", kPage.id, {1, 2})), ElementsAre("b"));
  // Of the three keys, 9 has no row and the added condition drops 1. Only the start of the row is
  // compared, as it goes on with the page's other columns.
  auto& keyed = query().selectAllWithKeys(kPage, {3, 1, 9});
  EXPECT_THAT(rows(keyed.appendCondition("AND ", kPage.name, "<>", "a")), ElementsAre(testing::StartsWith("3|c|")));
  EXPECT_THAT(rows(query().selectValuesOfKeys(kPage, kPage.name, {1, 3, 9})), ElementsAre("1|a", "3|c"));
  EXPECT_THAT(rows(query().selectValuesOfKeys(kPage, kPage.name, many)), ElementsAre("3|c"));
}

TEST_P(Statements, JoinGroupAndAggregate) {
  const auto type = CQuery::tableColumn("w", kWidget.type);
  const auto name = CQuery::tableColumn("p", kPage.name);
  // Page b stays in the result through the left join, with a count of 0, no minimum and -1 from
  // coalesce. As text, '10.5' would be the minimum for page a; compared as numbers it is 9.5.
  EXPECT_THAT(rows(query()
                       .select(name, CQuery::count(type), CQuery::minNumeric(type),
                               CQuery::coalesce(CQuery::maxNumeric(type), -1))
                       .from(CQuery::as(kPage, "p"))
                       .leftJoin(kWidget, "w")
                       .on("w", kWidget.idPage, "p", kPage.id)
                       .groupBy(name)
                       .orderBy(name)),
              ElementsAre("a|2|9.5|10.5", "b|0|NULL|-1", "c|1|4|4"));

  // The distinct orders are 2 and 1, so the sum is 3; over the table itself it would be 5.
  const auto orders = CQuery().select(CQuery::distinct(kPage.pageOrder)).from(kPage);
  EXPECT_THAT(
      rows(query().with({{"orders", orders}}).select(CQuery::sum(kPage.pageOrder)).from(CDatabaseTable("orders"))),
      ElementsAre("3"));
}

TEST_P(Statements, ReadStoredDatesAlikeInBothDialects) {
  auto& select = query();
  // Position 4 counts from zero and finds the month, "01". The client's time is in milliseconds
  // since 1970, with the date read as UTC and its .75 second dropped.
  const auto date = "20240105T070809.750000";
  EXPECT_THAT(rows(select.select(select.substr(date, 4, 2), select.dateToClientTime(date))),
              ElementsAre("01|1704438489000"));
}

TEST_P(Statements, ReplaceTheRowWithTheSameKey) {
  const auto upsert = [this]() -> CQuery& {
    return query().insertOrReplaceInto(kAcquisition, kAcquisition.date, kAcquisition.keywordId, kAcquisition.value);
  };
  run(upsert().values("d", 1, "old"));
  run(upsert().values("d", 2, "old"));

  // The date and the keyword make the key: this replaces the first row and leaves that of keyword
  // 2. A replacement counts as one row.
  EXPECT_EQ(run(upsert().values("d", 1, "new")), 1);
  // The replacing row comes from a select here: page b gives the keyword id 2 and the value "b".
  EXPECT_EQ(run(upsert().select("d", kPage.id, kPage.name).from(kPage).where(kPage.id, "=", 2)), 1);

  EXPECT_THAT(m_database.rows("SELECT * FROM Acquisition ORDER BY keywordId"), ElementsAre("d|1|new", "d|2|b"));
}

TEST_P(Statements, StoreHostileTextAsItIs) {
  // Quotes, a backslash, the marks that stand for parameters or formats, an empty text, and UTF-8
  // with a line break.
  for (const std::string text : {"'; DROP TABLE Page; --", "\\'); --", "? $1 %1% \"", "", "caf\xC3\xA9\n"}) {
    const int id =
        m_database.engine().queryInsert(query().insertRow(kPage, {{kPage.name, text}, {kPage.pageOrder, 9}}));
    // The text is used both as stored value and in the condition, so it must come through
    // unchanged both ways.
    EXPECT_THAT(rows(query().select(kPage.id, kPage.name).from(kPage).where(kPage.name, "=", text)),
                ElementsAre(std::to_string(id) + "|" + text));
  }
}

}  // namespace
}  // namespace database::common
