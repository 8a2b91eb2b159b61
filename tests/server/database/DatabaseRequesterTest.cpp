/*
 * Checks that SQLite and PostgreSQL behave alike behind the database requester: row counts,
 * failures, reading of values, batches of selects, ids and table maintenance. Most tests share a
 * fixture that gives each of them a database and its engine. They provoke failures with real SQL,
 * such as an overflow in a later row, and then often query again to show that the connection is
 * still usable. The text test builds its own installation, because on PostgreSQL it needs a
 * database with another encoding.
 */
#include <limits>
#include <stdexcept>
#include <tuple>

#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/common/DatabaseTables.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "shared/Text.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace database {
namespace {

using namespace common::tables;
using common::CQuery;

class Engines : public support::COnBothEngines {
protected:
  // Returns -1 when the statement succeeds, so a test that expects a failure code also fails if
  // nothing was thrown.
  int codeOfFailure(const CQuery& statement) {
    try {
      m_engine.queryStatement(statement);
    } catch (const CDatabaseException& exception) {
      return exception.returnCode();
    }
    return -1;
  }

  IDatabaseRequester& m_engine = m_database.engine();
};
INSTANTIATE_ON_BOTH_ENGINES(Engines);

TEST_P(Engines, CountTheRowsThatAStatementChanged) {
  EXPECT_EQ(m_database.execute("INSERT INTO Page (name) VALUES ('a'), ('b'), ('c')"), 3);
  EXPECT_EQ(m_database.execute("CREATE TABLE Other (a TEXT)"), 0);
  EXPECT_EQ(m_database.execute("DELETE FROM Page WHERE name = 'z'"), 0);
  // With false as second argument a failure is returned as -1 instead of thrown, which keeps it
  // distinct from 0, a success that changed no row.
  EXPECT_EQ(m_engine.queryStatement(CQuery::customQuery("nonsense"), false), -1);
  // Both tables exist, so it is the second statement in one text that is refused. The count of 3
  // below shows that the first DELETE did not run either.
  EXPECT_THROW(m_database.execute("DELETE FROM Page; DELETE FROM Other"), CDatabaseException);
  EXPECT_EQ(m_engine.queryCount(CQuery().selectCount().from(kPage)), 3);
}

TEST_P(Engines, TellAFailedSelectFromAnEmptyOne) {
  const auto empty = CQuery().select(kPage.id).from(kPage);
  // A select without rows has no count to read and gives -1, whereas a select that fails throws.
  EXPECT_EQ(m_engine.queryCount(empty), -1);
  EXPECT_TRUE(m_engine.querySingleLine(empty).empty());

  const auto unknownTable = CQuery::customQuery("SELECT * FROM Missing");
  EXPECT_THROW(m_engine.queryCount(unknownTable), CDatabaseException);
  EXPECT_THROW(m_engine.query(unknownTable), CDatabaseException);
  EXPECT_THROW(m_engine.queryEntities(nullptr, empty), shared::exception::CNullReference);

  m_database.execute("INSERT INTO Page (name) VALUES ('a'), ('b')");
  // With ids 1 and 2, the first row gives 9223372036854775807, which still fits 64 bits, and the
  // second exceeds it by one. An error that comes after a good row must not pass for the end of
  // the rows.
  EXPECT_THROW(m_database.rows("SELECT abs(-9223372036854775806 - id) FROM Page"), CDatabaseException)
      << "the second row overflows";
}

// An integer is read of a text as the C library reads one.
TEST_P(Engines, ReadAnIntegerOfAnyText) {
  const std::vector<std::pair<std::string, int>> cases = {{"0", 0},
                                                          {"7", 7},
                                                          {"-7", -7},
                                                          {"007", 7},
                                                          {"123456789", 123456789},
                                                          {"-123456789", -123456789},
                                                          {"2147483647", 2147483647},
                                                          {"-2147483648", -2147483647 - 1},
                                                          {"1.5", 1},
                                                          {"12 apples", 12},
                                                          {"", 0},
                                                          {"-", 0},
                                                          {"apples", 0},
                                                          {" 5", 5},
                                                          {"+5", 5},
                                                          {"-0", 0}};
  std::string sql;
  // Each row carries its index, as in "SELECT 0, '0' UNION ALL SELECT 1, '7'", because UNION ALL
  // promises no order. Sorting on it lets the results be matched with the cases by position.
  for (std::size_t at = 0; at < cases.size(); ++at)
    sql += (at == 0 ? "SELECT " : " UNION ALL SELECT ") + std::to_string(at) + ", '" + cases[at].first + "'";
  common::adapters::CMultipleValueAdapter<int, int> adapter;
  m_engine.queryEntities(&adapter, CQuery::customQuery("SELECT * FROM (" + sql + ") AS t ORDER BY 1"));
  const auto read = adapter.getResults();
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t at = 0; at < cases.size(); ++at)
    EXPECT_EQ(read[at].get<1>(), cases[at].second) << testing::PrintToString(cases[at].first);
}

// Selects of one text go to PostgreSQL together, their results read in turn.
TEST_P(Engines, RunSelectsInTurnAndStayReadyWhenOneFailsOrIsLeft) {
  // The first column of each row, and the selects read; a failure or a stop at one select, if asked.
  struct CNames final : common::adapters::IResultAdapter {
    // Called once for each select. The counter is raised before it is compared, so selects count
    // from 1 and a stopAt or throwAt of 0 never matches. Returning false leaves before any row of
    // that select is read, while the throw needs a row to be reached.
    bool adapt(common::IResultHandler& rows) override {
      if (++selects == stopAt)
        return false;
      while (rows.nextStep()) {
        if (selects == throwAt)
          throw std::runtime_error("not written");
        names.push_back(rows.extractValueAsString(0));
      }
      return true;
    }
    std::vector<std::string> names;
    int selects = 0, stopAt = 0, throwAt = 0;
  };
  m_database.execute("INSERT INTO Page (name) VALUES ('a'), ('b'), ('c'), ('d'), ('e')");
  const auto ids = m_database.rows("SELECT id FROM Page ORDER BY id");
  const auto id = [&](std::size_t index) { return std::stoi(ids[index]); };
  // The second row's value overflows.
  const auto overflow =
      CQuery::CFunction::fromSql(shared::concat("abs(", std::numeric_limits<long long>::min() + id(1), " - id)"));
  // The pairs are inclusive positions in ids, not ids themselves: with ids 1 to 5, {3, 4} selects
  // ids 4 to 5. The queries differ only in these bounds, so they qualify as selects of one text.
  const auto inTurn = [&](const CQuery::Expression& column,
                          const std::vector<std::pair<std::size_t, std::size_t>>& of) {
    std::vector<boost::shared_ptr<CQuery>> queries;
    for (const auto& [first, last] : of) {
      queries.push_back(m_engine.newQuery());
      queries.back()->select(column).from(kPage).where(kPage.id, ">=", id(first)).andWhere(kPage.id, "<=", id(last));
      queries.back()->orderBy(kPage.id).runsAgain();
    }
    return queries;
  };
  // Fails if results of an abandoned batch are still pending on the connection or if a transaction
  // is left in a failed state.
  const auto isReady = [&] { return m_engine.queryCount(CQuery().selectCount().from(kPage)) == 5; };

  CNames read;
  // The ranges are deliberately out of id order: "d", "e" coming first shows that results follow
  // the order of the queries.
  m_engine.queryEntities(&read, inTurn(kPage.name, {{3, 4}, {0, 1}, {2, 2}}));
  EXPECT_THAT(read.names, testing::ElementsAre("d", "e", "a", "b", "c"));
  EXPECT_EQ(read.selects, 3);

  for (const bool isInTransaction : {false, true}) {
    SCOPED_TRACE(isInTransaction ? "in a transaction" : "alone");
    if (isInTransaction)
      m_engine.transactionBegin();
    CNames failed;
    // With ids from 1, the expression is abs(-9223372036854775806 - id). The first select's row
    // gives 9223372036854775807 and is read; the second select's row overflows, so exactly one
    // name is collected and the third select is never read.
    EXPECT_THROW(m_engine.queryEntities(&failed, inTurn(overflow, {{0, 0}, {1, 1}, {2, 2}})), CDatabaseException);
    EXPECT_EQ(failed.names.size(), 1u);
    // PostgreSQL refuses further statements in a transaction after an error, so the rollback has
    // to come before isReady.
    if (isInTransaction)
      m_engine.transactionRollback();
    EXPECT_TRUE(isReady());
  }
  // Left at the second select, and failed at the first row of the first.
  const std::vector<std::tuple<int, int, std::vector<std::string>>> leavings = {{2, 0, {"a", "b"}}, {0, 1, {}}};
  for (const auto& [stopAt, throwAt, names] : leavings) {
    CNames left;
    left.stopAt = stopAt;
    left.throwAt = throwAt;
    // A false from the adapter and a foreign exception thrown inside it both reach the caller as
    // CDatabaseException. Rows adapted before that stay in the adapter: "a" and "b" in the first
    // case, none in the second.
    EXPECT_THROW(m_engine.queryEntities(&left, inTurn(kPage.name, {{0, 1}, {2, 3}, {4, 4}})), CDatabaseException);
    EXPECT_EQ(left.names, names);
    EXPECT_TRUE(isReady());
  }
}

TEST_P(Engines, MarkAConstraintViolationAndKeepItsValuesOutOfTheLog) {
  const support::CLogCapture log;
  // The same text is both section and value, so it would show up in the log whether the statement
  // or the engine's message about the duplicate key were written there.
  const auto insert = CQuery()
                          .insertInto(kConfiguration, kConfiguration.section, kConfiguration.value)
                          .values(std::string("hunter2"), std::string("hunter2"));
  m_engine.queryStatement(insert);

  EXPECT_EQ(codeOfFailure(insert), CDatabaseException::kConstraintViolation);
  EXPECT_EQ(codeOfFailure(CQuery::customQuery("nonsense")), GetParam() == support::kSqlite ? 1 : 0);

  // The failed statement is still logged, with each literal replaced by a question mark. The two
  // spaces are part of the text the query builder produces.
  EXPECT_TRUE(log.contains("VALUES  ('?','?')"));
  EXPECT_FALSE(log.contains("hunter2"));
}

TEST_P(Engines, NeverGiveAnIdTwice) {
  const auto add = [this] { return m_engine.queryInsert(CQuery().insertInto(kPage, kPage.name).values("a")); };
  const auto addWithId = [this](int id) {
    m_engine.queryStatement(CQuery().insertInto(kPage, kPage.id, kPage.name).values(id, "a"));
    // Inserting an explicit id does not move a PostgreSQL sequence. Without this call the add
    // after id 1 would be offered 1 again and violate the key.
    m_engine.advanceIdSequence(kPage);
  };

  addWithId(1);
  EXPECT_EQ(add(), 2);
  addWithId(10);
  EXPECT_EQ(add(), 11);
  m_database.execute("DELETE FROM Page");
  addWithId(3);
  // The table now holds only id 3, but 11 was already given out. The sequence may only move
  // forward, so neither the deletion nor the lower explicit id brings it back.
  EXPECT_EQ(add(), 12);
}

TEST_P(Engines, MaintainTables) {
  constexpr common::CDatabaseTable kNotes("Notes");
  // The underscore is a wildcard in LIKE, so a lookup that used the name as a pattern would find
  // Page here.
  EXPECT_FALSE(m_engine.checkTableExists(common::CDatabaseTable("P_ge")));
  // A missing table makes this return false, while adding a column that already exists throws, as
  // checked below. Dropping a missing table counts as success.
  EXPECT_FALSE(m_engine.addTableColumn(kNotes, "b TEXT"));
  EXPECT_TRUE(m_engine.dropTableIfExists(kNotes));

  EXPECT_TRUE(m_engine.createTableIfNotExists(kNotes, "CREATE TABLE Notes (a TEXT)"));
  // The text is not valid SQL, so success proves that nothing is executed when the table exists.
  EXPECT_TRUE(m_engine.createTableIfNotExists(kNotes, "never run"));
  m_database.execute("INSERT INTO Notes VALUES ('a')");
  EXPECT_THAT(m_database.rows("SELECT * FROM Notes"), testing::ElementsAre("a"));

  EXPECT_TRUE(m_engine.addTableColumn(kNotes, "b TEXT DEFAULT 'b'"));
  EXPECT_THAT(m_database.rows("SELECT * FROM Notes"), testing::ElementsAre("a|b"));
  EXPECT_THROW(m_engine.addTableColumn(kNotes, "b TEXT"), CDatabaseException);

  EXPECT_TRUE(m_engine.dropTableIfExists(kNotes));
  EXPECT_FALSE(m_engine.checkTableExists(kNotes));
}

/// Each engine holds what another writer stored: a SQLite file any bytes, and so a PostgreSQL database of SQL_ASCII,
/// the encoding of a cluster made without a locale.
std::unique_ptr<support::CDatabaseInstallation> anyBytesDatabase(support::Engine engine) {
  auto installation = std::make_unique<support::CDatabaseInstallation>(engine);
  if (engine == support::kPostgresql) {
    // The name is read before the option is overwritten. The database has to be created from a
    // connection to another one, and the option is then restored so that later engines connect to
    // the new database.
    const auto name = installation->options()->getDatabasePostgresqlDbName();
    installation->set("server.pgsql.dbname", "postgres");
    const auto administration = installation->newEngine();
    administration->initialize();
    // PostgreSQL accepts an encoding that differs from its default template's only when copying
    // template0.
    support::execute(*administration, "CREATE DATABASE " + name + " ENCODING 'SQL_ASCII' TEMPLATE template0");
    installation->set("server.pgsql.dbname", name);
  }
  return installation;
}

class TextCells : public testing::TestWithParam<support::Engine> {};
INSTANTIATE_TEST_SUITE_P(, TextCells, testing::Values(support::kSqlite, support::kPostgresql),
                         [](const auto& instance) { return toString(instance.param); });

TEST_P(TextCells, AreReadAsUtf8WhateverTheDatabaseHolds) {
  const auto installation = anyBytesDatabase(GetParam());
  const auto engine = installation->newEngine();
  engine->initialize();
  support::execute(*engine, "CREATE TABLE Names (name TEXT)");
  // Both literals store the same bytes: "bad", ff, "~c", c3. The raw string leaves the escapes for
  // PostgreSQL to decode, and the cast lets SQLite keep a blob's bytes as text.
  const auto stored = GetParam() == support::kSqlite ? "CAST(x'626164ff7e63c3' AS TEXT)" : R"(E'bad\xff~c\xc3')";
  support::execute(*engine, std::string("INSERT INTO Names VALUES ('caf\xc3\xa9'), (") + stored + ")");
  // Each byte that is not part of valid UTF-8 becomes one question mark: ff never occurs in UTF-8,
  // and the final c3 lacks its second byte. In the first row c3 is followed by a9 and stays
  // intact. Selecting the column twice shows that every cell of a row is converted.
  EXPECT_THAT(support::rows(*engine, "SELECT name, name FROM Names"),
              testing::ElementsAre("caf\xc3\xa9|caf\xc3\xa9", "bad?~c?|bad?~c?"));
}

}  // namespace
}  // namespace database
