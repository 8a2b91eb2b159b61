/*
 * Runs the PostgreSQL requester against a real server, from creating the database to losing a
 * connection in the middle of a commit. Each test gets its own installation with a started engine
 * and a table Notes, through which most of them show what was stored and what was not. Connections
 * belong to threads, so a test that needs a second session starts another engine or another
 * thread. Tests that change settings have to make a new engine for them to be used.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/SessionLostException.h"
#include "server/database/Transaction.h"
#include "server/database/common/Query.h"
#include "server/database/pgsql/PgsqlConnection.h"
#include "shared/DataContainer.h"
#include "shared/Text.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace database::pgsql {
namespace {

using common::CQuery;
using support::execute;
using support::messageOf;
using support::rows;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Holds what would go wrong if it were pasted into SQL: a quote, placeholders of two styles, the
// end of a statement and a comment. The accented letter checks the encoding as well.
const std::string kHostileText = R"(it's "é" $1 ?; DROP TABLE Numbered; --)";

class Postgresql : public testing::Test {
protected:
  Postgresql() {
    m_engine->initialize();
    execute(*m_engine, "CREATE TABLE Notes (text TEXT)");
  }

  void add(const std::string& text) { m_engine->queryStatement(CQuery::customQuery("INSERT INTO Notes").values(text)); }
  // The rows come in no fixed order, so a test that expects several has to compare them without
  // regard to order.
  std::vector<std::string> notes() { return rows(*m_engine, "SELECT text FROM Notes"); }

  std::string failureOfInitialize() {
    return messageOf<CDatabaseException>([this] { m_installation.newEngine()->initialize(); });
  }

  /// Has the server end this thread's connection, as its restart would, and waits until it has.
  void killConnection() {
    // The process number has to be asked for on the thread whose connection is to die, as another
    // thread would name its own.
    const auto process = rows(*m_engine, "SELECT pg_backend_pid()").at(0);
    // A second engine does the killing, because a session that ends itself would not get its
    // answer back.
    const auto killer = m_installation.newEngine();
    killer->initialize();
    // The server waits up to 60000 milliseconds and answers true once the process has gone.
    // Without the wait, the next statement might still reach the dying session.
    EXPECT_THAT(rows(*killer, "SELECT pg_terminate_backend(" + process + ", 60000)"), ElementsAre("t"));
  }

  // The log has to be captured before the engine is made and initialized, since a test looks in it
  // for the creation of the database.
  support::CLogCapture m_log;
  support::CDatabaseInstallation m_installation{support::kPostgresql};
  const std::string m_name = m_installation.options()->getDatabasePostgresqlDbName();
  const boost::shared_ptr<IDatabaseRequester> m_engine = m_installation.newEngine();
};

TEST_F(Postgresql, CreatesTheDatabaseThatIsNamedEvenWithAnEmptyPassword) {
  EXPECT_TRUE(m_log.contains("PostgreSQL Database created"));
  const auto information = m_engine->getInformation();
  EXPECT_EQ(information.get<std::string>("type"), "PostgreSQL");
  EXPECT_EQ(information.get<std::string>("name"), m_name);
  EXPECT_EQ(information.get<std::string>("user"), "virelo");
  EXPECT_FALSE(information.get<bool>("secured"));
  // The server's own numbers, such as "15.18 (Debian 15.18-0+deb12u1)"
  EXPECT_THAT(rows(*m_engine, "SHOW server_version"),
              ElementsAre(StartsWith(information.get<std::string>("version") + " ")));
  EXPECT_THAT(rows(*m_engine, "SELECT pg_database_size(current_database())"),
              ElementsAre(std::to_string(information.get<unsigned long long>("size"))));
  EXPECT_THROW(m_engine->backupData("folder", {}), CDatabaseException);
}

TEST_F(Postgresql, TakesItsSettingsAsTheyAre) {
  // The name and the password hold quotes, spaces and backslashes. Pasted unescaped into a
  // connection string, the quote in the password would end it, and dbname=x would then be read as
  // a setting.
  const auto name = m_name + " \"a' b\\;";
  const std::string password = "a' dbname=x \\";
  execute(*m_engine, "CREATE ROLE " + m_name + " LOGIN CREATEDB PASSWORD " + CQuery::formatValue(password));
  m_installation.set("server.pgsql.login", m_name);
  m_installation.set("server.pgsql.dbname", name);
  m_installation.set("server.pgsql.options", "-c work_mem=77kB");

  // The wrong password goes first to show that the server does check it. Otherwise the later
  // success would prove nothing.
  m_installation.set("server.pgsql.password", "wrong");
  EXPECT_THAT(failureOfInitialize(), HasSubstr("password authentication failed"));

  m_installation.set("server.pgsql.password", password);
  const auto engine = m_installation.newEngine();
  engine->initialize();
  EXPECT_THAT(rows(*engine, "SELECT current_database(), current_setting('work_mem')"), ElementsAre(name + "|77kB"));
  // This text is part of the password, so finding it would mean that the password had been logged.
  EXPECT_FALSE(m_log.contains("dbname=x"));
}

TEST_F(Postgresql, VacuumsItsOwnTablesAndWarnsOfNoneThatItDoesNotOwn) {
  execute(*m_engine, "CREATE ROLE " + m_name + " LOGIN CREATEDB PASSWORD 'p'");  // as the README has it made
  m_installation.set("server.pgsql.login", m_name);
  m_installation.set("server.pgsql.password", "p");
  m_installation.set("server.pgsql.dbname", m_name + "_own");
  const auto engine = m_installation.newEngine();
  engine->initialize();
  engine->vacuum();  // only the witnesses of its commits
  // The first name has to be quoted to be found again, while the unquoted Plain is stored as
  // plain.
  execute(*engine, "CREATE TABLE \"Mixed Case\" (id INTEGER)");
  execute(*engine, "CREATE TABLE Plain (id INTEGER)");
  engine->vacuum();

  EXPECT_FALSE(m_log.contains("only superuser"));
  // vacuum_count leaves out the server's automatic runs, so it counts what the engine asked for.
  // Capitals sort before small letters here.
  EXPECT_THAT(rows(*engine, "SELECT relname FROM pg_stat_user_tables WHERE vacuum_count > 0 ORDER BY relname"),
              ElementsAre("Mixed Case", "commitwitness", "plain"));
}

TEST_F(Postgresql, SaysWhyItCannotStart) {
  // A limit of 0 does not hold back superusers, so the test logs in as a plain role.
  execute(*m_engine, "ALTER DATABASE " + m_name + " CONNECTION LIMIT 0");
  execute(*m_engine, "CREATE ROLE " + m_name + " LOGIN PASSWORD 'p'");
  m_installation.set("server.pgsql.login", m_name);
  m_installation.set("server.pgsql.password", "p");
  EXPECT_THAT(failureOfInitialize(), StartsWith("Database exists, but connection fails."));

  // The role has no CREATEDB, so a database that is not there yet cannot be made. Both _ and % are
  // wildcards of LIKE, so a lookup by pattern could take another database for this one and give
  // the message above.
  m_installation.set("server.pgsql.dbname", "test_%");
  EXPECT_THAT(failureOfInitialize(), StartsWith("Fail to create PostgreSQL database."));

  // No server answers at this port, so the start fails before the database's name matters.
  m_installation.set("server.pgsql.port", "1");
  EXPECT_THAT(failureOfInitialize(), StartsWith("Fail to connect database : NO_RESPONSE"));
}

TEST_F(Postgresql, ReportsTheServersErrorWhetherItKnowsItsStateOrNot) {
  EXPECT_THAT(messageOf([this] { execute(*m_engine, "DROP TABLE Missing"); }), HasSubstr("does not exist"));
  // The session survives a failed statement, so the error must not arrive as a lost session. That
  // it throws at all is checked just above.
  try {
    execute(*m_engine, "DROP TABLE Missing");
  } catch (const CSessionLostException&) {
    ADD_FAILURE() << "a failed statement would be tried again, and fail again";
  } catch (const CDatabaseException&) {
  }
  EXPECT_TRUE(m_log.contains("SQL ERROR undefined_table [42P01]"));

  EXPECT_THAT(messageOf<CDatabaseException>(
                  [this] { execute(*m_engine, "DO $$ BEGIN RAISE 'the reason' USING ERRCODE = '72000'; END $$"); }),
              testing::EndsWith("the reason"));
}

TEST_F(Postgresql, RefusesATextThatItWouldCutShort) {
  // The length is given because the string would otherwise end at the zero byte. Passed on as a C
  // string, the text would be stored as "a" without an error.
  EXPECT_THROW(add(std::string("a\0b", 3)), CDatabaseException);
  EXPECT_THAT(notes(), ElementsAre());
}

TEST_F(Postgresql, LogsTheServersNoticesAtTheirLevelAndNotOnTheConsole) {
  // Unless told otherwise, libpq prints notices to stderr, so an empty capture shows that the
  // engine takes them itself.
  testing::internal::CaptureStderr();
  execute(*m_engine, "DO $$ BEGIN RAISE WARNING 'careful'; RAISE NOTICE 'by the way'; RAISE INFO 'so far'; END $$");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  std::vector<std::pair<shared::LogPriority, std::string>> notices;
  for (const auto& line : m_log.lines()) {
    if (line.text.rfind("PostgreSQL : ", 0) == 0)
      notices.emplace_back(line.priority, line.text);
  }
  EXPECT_THAT(notices, ElementsAre(std::pair(shared::LogPriority::warning, "PostgreSQL : careful"),
                                   std::pair(shared::LogPriority::notice, "PostgreSQL : by the way"),
                                   std::pair(shared::LogPriority::information, "PostgreSQL : so far")));
}

TEST_F(Postgresql, LooksForTablesInItsOwnSchemaOnly) {
  execute(*m_engine, "CREATE SCHEMA other CREATE TABLE Device (id INTEGER)");
  // The name exists in the schema other, so a lookup across all schemas would answer true. Notes
  // is the counterpart that has to be found.
  EXPECT_FALSE(m_engine->checkTableExists(common::CDatabaseTable("Device")));
  EXPECT_TRUE(m_engine->checkTableExists(common::CDatabaseTable("Notes")));
}

TEST_F(Postgresql, DoesNotCallARollbackACommit) {
  CTransaction transaction(*m_engine);
  add("lost");
  // After an error the server refuses everything until the transaction ends, and answers COMMIT
  // with a rollback instead of an error. commit() has to notice that, or "lost" would count as
  // stored.
  EXPECT_THROW(execute(*m_engine, "nonsense"), CDatabaseException);

  EXPECT_THROW(transaction.commit(), CDatabaseException);
  EXPECT_FALSE(m_engine->transactionIsAlreadyCreated());
  EXPECT_THAT(notes(), ElementsAre());
}

// A statement built once is kept ready by the server from its first run on a connection: through a rollback, through a
// failure at its first run, and on the connection that replaces a dead one, with its values bound each time.
TEST_F(Postgresql, KeepsABoundStatementReadyForEachOfItsRuns) {
  execute(*m_engine, "CREATE TABLE Numbered (number INTEGER, text TEXT)");
  // The zeros merely stand in for the two parameters; each run replaces them through withValues().
  const auto insert = CQuery::customQuery("INSERT INTO Numbered (number, text)").values(0, 0).statement();
  const auto run = [&](int number, const std::string& text) {
    return m_engine->queryBoundStatement(insert.withValues({number, {text, /*isShown*/ false}}));
  };
  {
    // The first run meets a transaction that has already failed, so the server cannot prepare the
    // statement. It must not be taken for prepared afterwards.
    CTransaction transaction(*m_engine);
    EXPECT_THROW(execute(*m_engine, "nonsense"), CDatabaseException);
    EXPECT_THROW(run(1, "refused with its transaction"), CDatabaseException);
  }
  {
    // Leaving the block without commit() rolls the row back, but a statement prepared on the
    // server outlives a rollback. Preparing it again under the same name would fail.
    CTransaction transaction(*m_engine);
    EXPECT_EQ(run(2, "rolled back"), 1);
  }
  EXPECT_EQ(run(3, kHostileText), 1);
  killConnection();
  EXPECT_EQ(run(4, "on a new connection"), 1);
  // The 9 counts three letters, the zero byte and five letters, so the whole text reaches the
  // engine and is refused.
  EXPECT_THROW(run(5, std::string("cut\0short", 9)), CDatabaseException);

  EXPECT_THAT(rows(*m_engine, "SELECT number || ' ' || text FROM Numbered ORDER BY number"),
              ElementsAre("3 " + kHostileText, "4 on a new connection"));
}

// Each text of a bound statement is prepared on the connection that runs it; those used least recently make way.
TEST_F(Postgresql, KeepsABoundedNumberOfStatementsPreparedOnAConnection) {
  execute(*m_engine, "CREATE TABLE Numbered (number INTEGER, text TEXT)");
  // The number in the SQL comment makes each text different, so each variant is prepared on its
  // own.
  const auto insert = [](int variant) {
    return CQuery::customQuery(shared::concat("INSERT INTO Numbered (number, text) /* ", variant, " */"))
        .values(0, 0)
        .statement();
  };
  constexpr int kVariants = 3 * CPgsqlConnection::kMostPreparedStatements;
  for (int variant = 0; variant < kVariants; ++variant)
    EXPECT_EQ(m_engine->queryBoundStatement(insert(variant).withValues({variant, kHostileText})), 1);
  const auto prepared = [&] { return std::stoul(rows(*m_engine, "SELECT count(*) FROM pg_prepared_statements")[0]); };
  EXPECT_EQ(prepared(), CPgsqlConnection::kMostPreparedStatements);

  // The first was let go, the last is kept, and both run again.
  for (const int variant : {0, kVariants - 1})
    EXPECT_EQ(m_engine->queryBoundStatement(insert(variant).withValues({variant, kHostileText})), 1);
  EXPECT_EQ(prepared(), CPgsqlConnection::kMostPreparedStatements);
  // Each variant was inserted once, and the first and the last a second time, hence the 2.
  EXPECT_THAT(rows(*m_engine, "SELECT count(*) FROM Numbered"), ElementsAre(std::to_string(kVariants + 2)));
}

TEST_F(Postgresql, ReplacesAConnectionThatDiedWhileIdle) {
  // The connection dies between two statements and outside a transaction. Nothing is in doubt, so
  // the next statement can simply run on a new connection.
  killConnection();
  add("stored");
  EXPECT_THAT(notes(), ElementsAre("stored"));
}

TEST_F(Postgresql, DoesNotRepeatTheStatementInWhichItsConnectionDied) {
  execute(*m_engine, "CREATE SEQUENCE runs");
  // The statement takes a number and then ends its own session, and the sleep keeps it running
  // until that happens. A sequence does not give numbers back, so a silent second run would take 2
  // and leave 3 for the check below.
  EXPECT_THROW(rows(*m_engine, "SELECT nextval('runs'), pg_terminate_backend(pg_backend_pid()), pg_sleep(60)"),
               CSessionLostException);
  EXPECT_TRUE(m_log.contains("Check if server is still alive..."));
  EXPECT_THAT(rows(*m_engine, "SELECT nextval('runs')"), ElementsAre("2"));
}

TEST_F(Postgresql, StoresNothingOfATransactionWhoseConnectionDied) {
  {
    CTransaction transaction(*m_engine);
    add("before");
    // The server drops "before" together with the connection. If the engine reconnected quietly,
    // "during" would be stored on its own, so every call has to fail until the transaction is
    // over.
    killConnection();
    EXPECT_THROW(add("during"), CSessionLostException);
    EXPECT_THROW(add("after"), CSessionLostException);
    EXPECT_THROW(transaction.commit(), CSessionLostException);
  }
  EXPECT_THAT(notes(), ElementsAre());
}

TEST_F(Postgresql, TellsOnceASessionIsBackWhetherACommitThatItsLossCutOffHasStoredItsWork) {
  // A transaction that writes "cut" ends its own connection as it commits.
  execute(*m_engine,
          "CREATE FUNCTION endSession() RETURNS trigger AS $$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); "
          "PERFORM pg_sleep(60); RETURN NULL; END $$ LANGUAGE plpgsql");
  // A deferred trigger runs at the commit, so the connection is lost while the client waits for
  // the answer and cannot tell whether its work was stored. The condition spares other texts.
  execute(*m_engine,
          "CREATE CONSTRAINT TRIGGER endsAtCommit AFTER INSERT ON Notes DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
          "WHEN (NEW.text = 'cut') EXECUTE FUNCTION endSession()");
  std::string cutOff;
  try {
    CTransaction transaction(*m_engine, 100);
    transaction.afterCommit([] {});
    add("cut");
    transaction.commit();
  } catch (const CCommitUnknownException& unknown) {
    // The name of the transaction is kept beyond the handler, so that the engine can be asked
    // about it on a new connection.
    cutOff = unknown.transaction();
    EXPECT_EQ(unknown.takeActions().size(), 1U) << "what was to follow the commit";
  }
  ASSERT_FALSE(cutOff.empty());
  EXPECT_FALSE(m_engine->wasCommitted(cutOff));
  EXPECT_THAT(notes(), ElementsAre());
  // Without a name there is nothing to look up, and answering false would claim that the work was
  // not stored.
  EXPECT_THROW(m_engine->wasCommitted(""), CDatabaseException);
}

// The rows are as many as the threads that wrote at once; one that an earlier run left goes at a start a day later.
TEST_F(Postgresql, KeepsAWitnessRowForEachThreadThatWritesAtOnce) {
  const auto witnesses = [this] { return rows(*m_engine, "SELECT count(*) FROM CommitWitness").at(0); };
  const auto write = [this] {
    for (int run = 0; run < 3; ++run) {
      CTransaction transaction(*m_engine, 100);
      add("written");
      transaction.commit();
    }
  };
  // The two promises keep the writer alive, and so its key taken, while this thread writes. Two
  // threads with three transactions each then leave two rows, not six.
  std::promise<void> written, ended;
  std::thread writer([&] {
    write();
    written.set_value();
    ended.get_future().wait();
  });
  written.get_future().wait();
  write();
  EXPECT_EQ(witnesses(), "2");
  ended.set_value();
  writer.join();
  std::thread(write).join();  // takes the key of the one that ended
  EXPECT_EQ(witnesses(), "2");

  // The two planted rows lie on either side of a day. The start removes the one of 25 hours and
  // keeps the one of 23.
  execute(*m_engine,
          "INSERT INTO CommitWitness VALUES (1, 1, now() - interval '25 hours'), (2, 1, now() - interval '23 hours')");
  m_installation.newEngine()->initialize();
  EXPECT_THAT(rows(*m_engine, "SELECT session FROM CommitWitness WHERE session < 3"), ElementsAre("2"));
}

// Servers, or a server and its tools, that start at once on one database each lay out the witnesses' table.
TEST_F(Postgresql, StartsBesideOthersThatStartAtTheSameTime) {
  // With the table gone, each of the eight starts may try to create it. In PostgreSQL even CREATE
  // TABLE IF NOT EXISTS can fail when sessions run it at the same moment.
  execute(*m_engine, "DROP TABLE CommitWitness");
  std::vector<std::future<void>> starts;
  for (int start = 0; start < 8; ++start)
    starts.push_back(std::async(std::launch::async, [this] { m_installation.newEngine()->initialize(); }));
  for (auto& start : starts)
    EXPECT_NO_THROW(start.get());
}

// Each takes one note's row, waits until the other has taken the other, and then asks for it: the server ends one of
// them for the deadlock, which is done again once the other has committed.
TEST_F(Postgresql, DoesAgainATransactionThatADeadlockEnded) {
  add("a");
  add("b");
  std::mutex mutex;
  std::condition_variable changed;
  int firstRowsTaken = 0;
  std::atomic<int> attempts{0};
  const auto take = [&](const std::string& first, const std::string& second) {
    inTransaction(*m_engine, [&](CTransaction& transaction) {
      // Just the first two attempts wait for each other. A repeated one would raise firstRowsTaken
      // to 3, and its wait for exactly 2 would not end.
      const bool isFirstAttempt = attempts++ < 2;
      // Writing the text back unchanged locks the row without altering it.
      execute(*m_engine, "UPDATE Notes SET text = text WHERE text = '" + first + "'");
      if (isFirstAttempt) {
        std::unique_lock lock(mutex);
        ++firstRowsTaken;
        changed.notify_all();
        changed.wait(lock, [&] { return firstRowsTaken == 2; });
      }
      execute(*m_engine, "UPDATE Notes SET text = text || '+' WHERE text LIKE '" + second + "%'");
      transaction.commit();
    });
  };
  auto one = std::async(std::launch::async, take, "a", "b");
  auto other = std::async(std::launch::async, take, "b", "a");
  EXPECT_NO_THROW(one.get());
  EXPECT_NO_THROW(other.get());
  EXPECT_GE(attempts, 3);  // the one that the deadlock ended, at least once again
  // One plus on each note shows that both transactions took effect once. If the second is ended,
  // the first leaves a and b+, and the second's next attempt makes a+.
  EXPECT_THAT(notes(), testing::UnorderedElementsAre("a+", "b+"));
  EXPECT_TRUE(m_log.contains("deadlock detected"));
}

TEST_F(Postgresql, ClosesAThreadsConnectionWhenTheThreadEnds) {
  // The engine lives on after this thread has ended, so it is the end of the thread that has to
  // close the connection. The server may list the process a little longer, hence the repeated look
  // below.
  const auto process =
      std::async(std::launch::async, [this] { return rows(*m_engine, "SELECT pg_backend_pid()").at(0); }).get();

  EXPECT_TRUE(support::eventually(
      [&] { return rows(*m_engine, "SELECT pid FROM pg_stat_activity WHERE pid = " + process).empty(); }));
}

}  // namespace
}  // namespace database::pgsql
