#include <unistd.h>

#include <atomic>
#include <future>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <sqlite3.h>

#include "server/database/DatabaseException.h"
#include "server/database/Transaction.h"
#include "server/database/common/Query.h"
#include "server/database/sqlite/SQLiteRequester.h"
#include "shared/DataContainer.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace database::sqlite {
namespace {

using namespace std::chrono_literals;
using common::CQuery;
using support::execute;
using support::messageOf;
using support::rows;
using testing::ElementsAre;

/// Locks the file as another process would.
class COtherClient {
public:
  COtherClient(const boost::filesystem::path& file, const char* sql) {
    sqlite3_open(file.c_str(), &m_handle);
    EXPECT_EQ(sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~COtherClient() { sqlite3_close(m_handle); }

private:
  sqlite3* m_handle = nullptr;
};

bool isAsleep(pid_t thread) {
  return support::readFile("/proc/self/task/" + std::to_string(thread) + "/status").find("(sleeping)") !=
         std::string::npos;
}

class SQLite : public testing::Test {
protected:
  SQLite() {
    m_engine.initialize();
    execute(m_engine, "PRAGMA synchronous = OFF");
    execute(m_engine, "CREATE TABLE Notes (text TEXT)");
  }

  void add(const std::string& text) { m_engine.queryStatement(CQuery::customQuery("INSERT INTO Notes").values(text)); }
  std::vector<std::string> notes() { return rows(m_engine, "SELECT text FROM Notes"); }

  std::vector<std::string> backUp(const boost::filesystem::path& folder) {
    std::vector<std::string> reports;
    const auto failure = messageOf([&] {
      m_engine.backupData(folder.string(), [&](int, int, const auto& key, const auto&) { reports.push_back(key); });
    });
    reports.push_back(failure);
    return reports;
  }

  support::CLogCapture m_log;
  support::CTempFolder m_folder;
  const boost::filesystem::path m_file = m_folder / "virelo.db3";
  CSQLiteRequester m_engine{m_file.string(), {1ms, 1ms, 10ms, 200ms}};
};

TEST_F(SQLite, CreatesAMissingFileButNotItsFolder) {
  EXPECT_TRUE(m_log.contains("Virelo will create a blank one"));
  const auto information = m_engine.getInformation();
  EXPECT_EQ(information.get<std::string>("type"), "SQLite");
  EXPECT_EQ(information.get<unsigned long long>("size"), boost::filesystem::file_size(m_file));

  EXPECT_THROW(CSQLiteRequester((m_folder / "missing/file").string()).initialize(), CDatabaseException);
}

TEST_F(SQLite, TurnsStoredDatesIntoThoseOfItsDateFunctions) {
  EXPECT_THAT(rows(m_engine, "SELECT isodate('20240105T070809.5'), isodate('2024'), isodate(12), isodate(NULL)"),
              ElementsAre("2024-01-05T07:08:09.5|NULL|NULL|NULL"));
}

TEST_F(SQLite, StoresANullCharacter) {
  const std::string text("a\0b", 3);
  add(text);
  EXPECT_THAT(notes(), ElementsAre(text));
}

TEST_F(SQLite, RunsMoreDifferentStatementsThanItKeepsPrepared) {
  for (int round = 0; round < 200; ++round) {
    const auto number = std::to_string(round % 70);
    ASSERT_THAT(rows(m_engine, "SELECT " + number), ElementsAre(number));
    ASSERT_THAT(rows(m_engine, CQuery().select(round)), ElementsAre(std::to_string(round)));
  }
}

TEST_F(SQLite, FailsAfterWaitingForAnotherProcessesLockAndWorksAgainAfterwards) {
  {
    const COtherClient other(m_file, "BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf<CDatabaseException>([this] { add("lost"); }), "database is locked 1");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_THAT(m_log.texts(), testing::Contains(testing::StartsWith("Query failed")).Times(1));
    EXPECT_THROW(notes(), CDatabaseException);
    EXPECT_THROW(m_engine.transactionBegin(), CDatabaseException);
    EXPECT_FALSE(m_engine.transactionIsAlreadyCreated());
  }
  std::async(std::launch::async, [this] { add("stored"); }).get();
  EXPECT_THAT(notes(), ElementsAre("stored"));
}

TEST_F(SQLite, RollsBackACommitThatAReaderBlocks) {
  {
    const COtherClient reader(m_file, "BEGIN; SELECT * FROM Notes");
    CTransaction transaction(m_engine);
    add("lost");
    EXPECT_THROW(transaction.commit(), CDatabaseException);
    EXPECT_FALSE(m_engine.transactionIsAlreadyCreated());
    EXPECT_THROW(add("lost too"), CDatabaseException);
  }
  std::async(std::launch::async, [this] { add("stored"); }).get();
  EXPECT_THAT(notes(), ElementsAre("stored"));
}

TEST_F(SQLite, CommitsOnceAReaderOfAnotherProcessHasEndedWithinTheWait) {
  auto reader = std::make_unique<COtherClient>(m_file, "BEGIN; SELECT * FROM Notes");
  CTransaction transaction(m_engine);
  add("stored");
  const auto readerEnds = std::async(std::launch::async, [&reader] {
    std::this_thread::sleep_for(50ms);  // how long the reader reads
    reader.reset();
  });
  transaction.commit();
  EXPECT_THAT(notes(), ElementsAre("stored"));
}

TEST_F(SQLite, HoldsNoLockOnTheFileAfterASelectThatWasNotReadToItsEnd) {
  add("a");
  add("b");
  EXPECT_THROW(rows(m_engine, "SELECT abs(-9223372036854775806 - rowid) FROM Notes"), CDatabaseException);
  const COtherClient writer(m_file, "BEGIN EXCLUSIVE");
}

TEST_F(SQLite, StoresNothingOfATransactionThatAFullDiskHasEnded) {
  execute(m_engine, "PRAGMA max_page_count = 10");
  {
    CTransaction transaction(m_engine);
    add("before");
    EXPECT_EQ(messageOf([this] { add(std::string(100'000, 'x')); }), "database or disk is full 1");
    EXPECT_THROW(add("after"), CDatabaseException);
    EXPECT_THROW(transaction.commit(), CDatabaseException);
  }
  std::async(std::launch::async, [this] { add("stored"); }).get();
  EXPECT_THAT(notes(), ElementsAre("stored"));
}

TEST_F(SQLite, ServesAWaitingThreadBeforeTheNextTransactionOfABusyWriter) {
  for (std::size_t round = 1; round <= 10; ++round) {
    std::atomic<pid_t> waiterId{0};
    CTransaction first(m_engine);
    const auto waiter = std::async(std::launch::async, [&] {
      waiterId = gettid();
      add("a");
    });
    EXPECT_TRUE(support::eventually([&] { return waiterId != 0 && isAsleep(waiterId); }));

    first.commit();
    const CTransaction second(m_engine);
    EXPECT_EQ(notes().size(), round);
  }
}

TEST_F(SQLite, GivesUpCompactingWhileATransactionLasts) {
  {
    const CTransaction transaction(m_engine);
    std::async(std::launch::async, [this] { m_engine.vacuum(); }).get();
    EXPECT_TRUE(m_log.contains("Fail to execute vacuum, one transaction is still active"));
  }
  add(std::string(100'000, 'x'));
  execute(m_engine, "DELETE FROM Notes");
  m_engine.vacuum();
  EXPECT_LT(m_engine.backupNeededSpace(), 100'000U);
}

TEST_F(SQLite, BacksUpOnlyWhatIsCommitted) {
  const auto copy = m_folder / "backup/virelo.db3";
  support::writeFile(copy, "an older backup");
  add("committed");

  std::future<std::vector<std::string>> reports;
  {
    const CTransaction transaction(m_engine);
    add("undone");
    reports = std::async(std::launch::async, [&] { return backUp(copy.parent_path()); });
    EXPECT_EQ(reports.wait_for(50ms), std::future_status::timeout);
  }
  EXPECT_THAT(reports.get(), ElementsAre("database.backup.success", "<nothing thrown>"));

  CSQLiteRequester backup(copy.string());
  backup.initialize();
  EXPECT_THAT(rows(backup, "SELECT text FROM Notes"), ElementsAre("committed"));
}

TEST_F(SQLite, ReportsABackupThatFails) {
  EXPECT_THAT(backUp(m_folder / "missing"), ElementsAre("database.backup.fail", "unable to open database file"));
  EXPECT_THAT(backUp(m_folder.path()), ElementsAre("The backup would overwrite the database itself"));

  const support::CTempFolder target;
  const COtherClient other(m_file, "BEGIN EXCLUSIVE");
  const auto reports = backUp(target.path());
  EXPECT_THAT(reports, testing::Contains("database.backup.fail").Times(5));
  EXPECT_EQ(reports.back(), "database is locked");
  EXPECT_TRUE(boost::filesystem::is_empty(target.path()));
}

}  // namespace
}  // namespace database::sqlite
