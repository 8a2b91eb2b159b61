/*
 * Runs CSQLiteRequester on a real file in a temporary folder and checks what it stores, whom it
 * makes wait and what it copies. Other processes are played by plain sqlite3 connections to the
 * same file, and rival writers by threads that open a CTransaction on the shared engine. Tests of
 * order hold a first transaction open, start a rival, wait until the kernel shows its thread
 * asleep, and then commit. Outcomes are read back through the engine, the size of its files or the
 * captured log.
 */
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>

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
using support::isAsleep;
using support::messageOf;
using support::rows;
using testing::ElementsAre;

/// Locks the file as another process would.
class COtherClient {
public:
  // The connection sets no busy timeout, so a lock held by someone else would fail the expectation
  // at once instead of being waited for. A transaction that the SQL begins stays open until the
  // destructor closes the connection, which rolls it back.
  COtherClient(const boost::filesystem::path& file, const char* sql) {
    sqlite3_open(file.c_str(), &m_handle);
    EXPECT_EQ(sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~COtherClient() { sqlite3_close(m_handle); }

private:
  sqlite3* m_handle = nullptr;
};

class SQLite : public testing::Test {
protected:
  SQLite() {
    m_engine.initialize();
    execute(m_engine, "PRAGMA synchronous = OFF");
    execute(m_engine, "CREATE TABLE Notes (text TEXT)");
  }

  void add(const std::string& text) { m_engine.queryStatement(CQuery::customQuery("INSERT INTO Notes").values(text)); }
  std::vector<std::string> notes() { return rows(m_engine, "SELECT text FROM Notes"); }

  // Returns the keys reported, in order, and last the text of the exception, or "<nothing thrown>"
  // if there was none.
  std::vector<std::string> backUp(const boost::filesystem::path& folder) {
    std::vector<std::string> reports;
    const auto failure = messageOf([&] {
      m_engine.backupData(folder.string(), [&](int, int, const auto& key, const auto&) { reports.push_back(key); });
    });
    reports.push_back(failure);
    return reports;
  }

  // The log is declared before the engine so that it catches what initialize() writes in the
  // constructor, and the folder so that it outlives the engine that has files open in it.
  support::CLogCapture m_log;
  support::CTempFolder m_folder;
  const boost::filesystem::path m_file = m_folder / "virelo.db3";
  CSQLiteRequester m_engine{m_file.string(), {1ms, 1ms, 10ms, 200ms}};
};

TEST_F(SQLite, CreatesAMissingFileButNotItsFolder) {
  EXPECT_TRUE(m_log.contains("Virelo will create a blank one"));
  const auto information = m_engine.getInformation();
  EXPECT_EQ(information.get<std::string>("type"), "SQLite");

  add(std::string(100000, 'x'));  // into the WAL, beside the file
  const auto wal = m_file.string() + "-wal";
  EXPECT_GT(boost::filesystem::file_size(wal), 100000U);
  // The checkpointer may copy the WAL into the file meanwhile: a reading counts once nothing moved under it.
  const auto onDisk = [&] { return boost::filesystem::file_size(m_file) + boost::filesystem::file_size(wal); };
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto before = onDisk();
        return m_engine.getInformation().get<unsigned long long>("size") == before && onDisk() == before;
      },
      std::chrono::seconds(5)));

  EXPECT_THROW(CSQLiteRequester((m_folder / "missing/file").string()).initialize(), CDatabaseException);
}

TEST_F(SQLite, TurnsStoredDatesIntoThoseOfItsDateFunctions) {
  // The text without separators gains them. A text that is too short, a number and a null each
  // give NULL.
  EXPECT_THAT(rows(m_engine, "SELECT isodate('20240105T070809.5'), isodate('2024'), isodate(12), isodate(NULL)"),
              ElementsAre("2024-01-05T07:08:09.5|NULL|NULL|NULL"));
}

TEST_F(SQLite, StoresANullCharacter) {
  // The length is given because a plain literal would end at the null character, leaving "a".
  const std::string text("a\0b", 3);
  add(text);
  EXPECT_THAT(notes(), ElementsAre(text));
}

TEST_F(SQLite, RunsMoreDifferentStatementsThanItKeepsPrepared) {
  for (int round = 0; round < 200; ++round) {
    // Round 70 asks for "SELECT 0" again after 69 other such texts, so the result must be right
    // whether that statement was kept or has to be prepared anew.
    const auto number = std::to_string(round % 70);
    ASSERT_THAT(rows(m_engine, "SELECT " + number), ElementsAre(number));
    ASSERT_THAT(rows(m_engine, CQuery().select(round)), ElementsAre(std::to_string(round)));
  }
}

TEST_F(SQLite, FailsToWriteAfterWaitingForAnotherProcessesWriteAndWorksAgainAfterwards) {
  add("before");
  {
    // With a WAL, an exclusive transaction keeps other writers out but lets readers go on.
    const COtherClient other(m_file, "BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf<CDatabaseException>([this] { add("lost"); }), "database is locked");
    // The failure may come no sooner than the longest of the durations given to the fixture's
    // engine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_THAT(m_log.texts(), testing::Contains(testing::StartsWith("Query failed")).Times(1));
    EXPECT_THAT(notes(), ElementsAre("before")) << "reads go on beside the other writer";
    EXPECT_THROW(m_engine.transactionBegin(), CDatabaseException);
    // A begin that failed must leave no transaction behind, or later writes would count as part of
    // one that does not exist.
    EXPECT_FALSE(m_engine.transactionIsAlreadyCreated());
  }
  // Another thread writes, so that a turn which the failures had left with this thread would show.
  std::async(std::launch::async, [this] { add("stored"); }).get();
  EXPECT_THAT(notes(), ElementsAre("before", "stored"));
}

// As someone who copies the file would, with the sqlite3 program open on it.
TEST_F(SQLite, WritesAndReadsBesideAReadTransactionOfAnotherProcess) {
  add("before");
  sqlite3* other = nullptr;
  sqlite3_open(m_file.c_str(), &other);
  // BEGIN alone fixes no view of the data: the first SELECT does, and the view then lasts until
  // the transaction ends.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT * FROM Notes", nullptr, nullptr, nullptr), SQLITE_OK);

  CTransaction transaction(m_engine);
  add("during");
  transaction.commit();
  add("during too");
  EXPECT_THAT(notes(), ElementsAre("before", "during", "during too"));

  int seen = 0;
  sqlite3_exec(
      other, "SELECT count(*) FROM Notes",
      [](void* count, int, char** cells, char**) { return *static_cast<int*>(count) = std::stoi(cells[0]), 0; }, &seen,
      nullptr);
  EXPECT_EQ(seen, 1) << "the other reader keeps its view";
  sqlite3_close(other);
}

TEST_F(SQLite, HoldsNoLockOnTheFileAfterASelectThatWasNotReadToItsEnd) {
  add("a");
  add("b");
  // Row 1 gives abs(-9223372036854775807), which fits. Row 2 gives abs(-9223372036854775808),
  // which overflows, so the SELECT fails after it has already returned a row.
  EXPECT_THROW(rows(m_engine, "SELECT abs(-9223372036854775806 - rowid) FROM Notes"), CDatabaseException);
  const COtherClient writer(m_file, "BEGIN EXCLUSIVE");
}

TEST_F(SQLite, StoresNothingOfATransactionThatAFullDiskHasEnded) {
  // Ten pages of 4096 bytes hold about 40 KB, so the text of 100,000 bytes below cannot fit.
  execute(m_engine, "PRAGMA max_page_count = 10");
  {
    CTransaction transaction(m_engine);
    add("before");
    EXPECT_EQ(messageOf([this] { add(std::string(100'000, 'x')); }), "database or disk is full");
    // When SQLite runs out of room it may end the whole transaction by itself. A later insert
    // would then be stored on its own, outside any transaction, so it has to be refused until the
    // CTransaction is gone.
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
    // A thread that has given its id and sleeps is taken to be waiting for its turn to write.
    EXPECT_TRUE(support::eventually([&] { return waiterId != 0 && isAsleep(waiterId); }));

    first.commit();
    const CTransaction second(m_engine);
    // The second transaction began after the waiter's insert, so round 3, for instance, sees 3
    // notes. Had the busy writer gone first, it would see 2.
    EXPECT_EQ(notes().size(), round);
  }
}

/// Transactions of other threads that queue, in order, behind one that this thread holds open.
class CQueuedTransactions {
public:
  using Work = std::function<void()>;

  explicit CQueuedTransactions(CSQLiteRequester& engine) : m_engine(engine) {}

  /// Each returns what the others saw once its commit had returned, or the text of its failure.
  void queue(const Work& work, const std::function<std::vector<std::string>()>& look) {
    std::atomic<pid_t> id{0};
    // The work and the look are copied because the thread uses them after queue() has returned,
    // while the id is needed only until the wait below ends.
    m_outcomes.push_back(std::async(std::launch::async, [this, &id, work, look] {
      id = gettid();
      try {
        CTransaction transaction(m_engine);
        work();
        transaction.commit();
      } catch (const std::exception& failure) {
        return std::vector<std::string>{failure.what()};
      }
      // The transaction has left its scope by now, so this look sees what is stored and not the
      // thread's own open work.
      return look();
    }));
    EXPECT_TRUE(support::eventually([&] { return id != 0 && isAsleep(id); }));
  }

  // Ask once for each index, as get() spends the future.
  std::vector<std::string> outcome(std::size_t index) { return m_outcomes.at(index).get(); }

private:
  CSQLiteRequester& m_engine;
  std::vector<std::future<std::vector<std::string>>> m_outcomes;
};

TEST_F(SQLite, CommitsTheTransactionsThatWaitedTogetherAndFailsOnlyTheOneThatFailed) {
  CQueuedTransactions queued(m_engine);
  const auto seen = [this] { return notes(); };
  {
    CTransaction first(m_engine);
    add("a");
    queued.queue([this] { add("b"); }, seen);
    queued.queue([this] { add("c"); }, seen);
    // The exception leaves before commit(), so this transaction's row is undone while those of its
    // neighbours in the queue, "c" before it and "d" after it, stay.
    queued.queue(
        [this] {
          add("undone");
          throw std::runtime_error("a bad message");
        },
        seen);
    queued.queue([this] { add("d"); }, seen);
    first.commit();
    EXPECT_THAT(notes(), ElementsAre("a", "b", "c", "d")) << "the first commit returns once all are stored";
  }
  EXPECT_THAT(queued.outcome(0), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(queued.outcome(2), ElementsAre("a bad message"));
  EXPECT_THAT(queued.outcome(3), ElementsAre("a", "b", "c", "d"));

  add("alone");
  EXPECT_EQ(notes().size(), 5u) << "nobody waiting, a commit is at once";
}

TEST_F(SQLite, CommitsALargeTransactionAloneRatherThanHandTheWriterOn) {
  CQueuedTransactions queued(m_engine);
  std::promise<void> looked;
  const std::string large(300'000, 'x');
  {
    CTransaction first(m_engine);
    add(large);
    queued.queue(
        [&] {
          // The small transaction stays open until the test has looked. If the large commit waited
          // for it, the time limit would let both end and the count below would be 2, so the test
          // fails rather than hangs.
          looked.get_future().wait_for(std::chrono::seconds(5));
          add("small");
        },
        [this] { return notes(); });
    first.commit();
    EXPECT_EQ(notes().size(), 1u) << "the small one waits for the large commit, not the large for it";
    looked.set_value();
  }
  EXPECT_EQ(queued.outcome(0).size(), 2u);
}

TEST_F(SQLite, CommitsASmallTransactionBeforeALargeOneThatQueuedBehindIt) {
  CQueuedTransactions queued(m_engine);
  std::promise<void> looked;
  {
    CTransaction first(m_engine);
    add("small");
    // The large transaction keeps its turn after writing, until the test has looked. The first
    // commit can therefore return with one note stored only if it did not wait for this one.
    queued.queue(
        [&] {
          add(std::string(300'000, 'x'));
          looked.get_future().wait_for(std::chrono::seconds(5));
        },
        [this] { return notes(); });
    first.commit();
    EXPECT_EQ(notes().size(), 1u) << "the small commit returns while the large transaction goes on";
    looked.set_value();
  }
  EXPECT_THAT(queued.outcome(0), ElementsAre("small", std::string(300'000, 'x')));
}

TEST_F(SQLite, LetsASmallTransactionGoBeforeALargeOneThatAskedFirst) {
  const std::string large(300'000, 'x');
  std::atomic<pid_t> asking{0};
  CQueuedTransactions queued(m_engine);
  {
    CTransaction first(m_engine);
    add("first");
    auto writer = std::async(std::launch::async, [&] {
      asking = gettid();
      // The size announced here makes the transaction ask as large work. Those of
      // CQueuedTransactions announce none, and so the small one passes although it asked later.
      CTransaction transaction(m_engine, large.size());
      add(large);
      transaction.commit();
    });
    EXPECT_TRUE(support::eventually([&] { return asking != 0 && isAsleep(asking); }));
    queued.queue([this] { add("small"); }, [] { return std::vector<std::string>(); });
    first.commit();
    writer.get();
  }
  queued.outcome(0);
  // The rows come in the order of their insertion, and five characters are enough to tell them
  // apart.
  EXPECT_THAT(rows(m_engine, "SELECT substr(text, 1, 5) FROM Notes"), ElementsAre("first", "small", "xxxxx"));
}

TEST_F(SQLite, TakesMoreOfAWritersOwnWorkWhileTheGroupIsSmallEvenWithOthersWaiting) {
  CQueuedTransactions queued(m_engine);
  const std::string large(writeRule::kLargeBytes, 'x');
  {
    CTransaction first(m_engine);
    EXPECT_TRUE(first.takes(100)) << "nobody waits";
    // With nobody waiting, work that reaches kLargeBytes by itself is still refused, so the bound
    // itself counts as large.
    EXPECT_FALSE(first.takes(large.size()));
    std::atomic<pid_t> asking{0};
    auto writer = std::async(std::launch::async, [&] {
      asking = gettid();
      // What counts is the size announced, not the few bytes that are written.
      CTransaction transaction(m_engine, large.size());
      add("large");
      transaction.commit();
    });
    EXPECT_TRUE(support::eventually([&] { return asking != 0 && isAsleep(asking); }));
    EXPECT_TRUE(first.takes(100)) << "only large work waits";
    // The group now holds kLargeBytes - 100 bytes: 200 more would pass the bound, while 50 more
    // stay below it. Asking takes nothing, so the same 50 can be asked for again.
    add(std::string(writeRule::kLargeBytes - 100, 'y'));
    EXPECT_FALSE(first.takes(200)) << "the group would be large";
    EXPECT_TRUE(first.takes(50));
    queued.queue([this] { add("small"); }, [] { return std::vector<std::string>(); });
    EXPECT_TRUE(first.takes(50)) << "small work waits, for no more than the transaction takes";
    first.commit();
    EXPECT_FALSE(first.takes(50)) << "once committed";
    writer.get();
  }
  queued.outcome(0);
}

TEST_F(SQLite, FailsEveryTransactionOfAGroupThatAFullDiskHasEnded) {
  CQueuedTransactions queued(m_engine);
  execute(m_engine, "PRAGMA max_page_count = 10");
  {
    CTransaction first(m_engine);
    add("a");
    queued.queue([this] { add("b"); }, [this] { return notes(); });
    // This insert needs more than the ten pages allowed, and its failure ends the transaction that
    // the whole group shares. It gets SQLite's own message, while the two whose inserts had
    // succeeded learn from their commits that an earlier failure undid them.
    queued.queue([this] { add(std::string(100'000, 'x')); }, [this] { return notes(); });
    EXPECT_EQ(messageOf([&first] { first.commit(); }),
              "The transaction was rolled back by an earlier failure : database or disk is full");
  }
  EXPECT_THAT(queued.outcome(0),
              ElementsAre("The transaction was rolled back by an earlier failure : database or disk is full"));
  EXPECT_THAT(queued.outcome(1), ElementsAre("database or disk is full"));
  EXPECT_THAT(notes(), ElementsAre());
  add("stored");
  EXPECT_THAT(notes(), ElementsAre("stored"));
}

TEST_F(SQLite, CopiesItsWalIntoTheFileBesideTheWriterAndKeepsItBounded) {
  const auto wal = boost::filesystem::path(m_file.string() + "-wal");
  for (int row = 0; row < 3000; ++row)
    add(std::string(4000, 'x'));
  // A row nearly fills a page of 4096 bytes, so 3000 of them make about 12 MB. The file grows only
  // as the WAL is copied into it, so passing 10 MB shows that the copying took place.
  EXPECT_TRUE(support::eventually([&] { return boost::filesystem::file_size(m_file) > 10'000'000; }));
  for (int row = 0; row < 3000; ++row)
    add(std::string(4000, 'y'));
  // However late the copying thread comes, the writer copies the WAL itself once it is about 40 MB long; without
  // that, this WAL grows to about 75 MB.
  EXPECT_LT(boost::filesystem::file_size(wal), 42'000'000U);
  EXPECT_THAT(rows(m_engine, "SELECT count(*) FROM Notes"), ElementsAre("6000"));
}

TEST_F(SQLite, GivesUpCompactingWhileATransactionLasts) {
  {
    const CTransaction transaction(m_engine);
    // This thread holds the transaction while it waits in get(), so a vacuum that waited for the
    // transaction to end would hang the test.
    std::async(std::launch::async, [this] { m_engine.vacuum(); }).get();
    EXPECT_TRUE(m_log.contains("Fail to execute vacuum, one transaction is still active"));
  }
  add(std::string(100'000, 'x'));
  // Deleting leaves the pages free inside the file, and the vacuum is what lowers the space that a
  // backup needs.
  execute(m_engine, "DELETE FROM Notes");
  m_engine.vacuum();
  EXPECT_LT(m_engine.backupNeededSpace(), 100'000U);
}

TEST_F(SQLite, BacksUpOnlyWhatIsCommitted) {
  const auto copy = m_folder / "backup/virelo.db3";
  // What stands at the target is not even a database, and the backup has to replace it.
  support::writeFile(copy, "an older backup");
  add("committed");

  // Declared outside the block because the backup waits for the transaction: a get() inside would
  // wait for ever. The block's end rolls back "undone", and then the backup can go on.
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

TEST_F(SQLite, GivesTheRoomOfRemovedRowsBackInStepsInANewFileOnly) {
  for (int row = 0; row < 20; ++row)
    add(std::string(100'000, 'x'));
  // The file itself shrinks as the WAL is copied into it.
  const auto pages = [this] { return std::stoi(rows(m_engine, "PRAGMA page_count").front()); };
  const auto full = pages();
  execute(m_engine, "DELETE FROM Notes");
  // Twenty rows of about 25 pages leave some 500 pages free, so a step of 100 leaves more to
  // release and returns true. The loop below goes on until nothing is left.
  EXPECT_TRUE(m_engine.releaseFreePages(100));
  EXPECT_LT(pages(), full);
  while (m_engine.releaseFreePages(100)) {
  }
  // That is 24 pages, fewer than a single one of the removed rows took.
  EXPECT_LT(pages(), 100'000 / 4096);

  const support::CTempFolder folder;
  // The temporary client closes the file at the end of this statement, before the engine opens it.
  // Its creation with SQLite's defaults leaves the pages of the deleted row in the file, yet no
  // step can release them.
  COtherClient(folder / "old.db3",
               "CREATE TABLE Notes (text TEXT); INSERT INTO Notes VALUES (zeroblob(100000));"
               "DELETE FROM Notes");
  CSQLiteRequester older((folder / "old.db3").string());
  older.initialize();
  EXPECT_FALSE(older.releaseFreePages(100));
}

TEST_F(SQLite, BacksUpInStepsBetweenWhichWritesGoOnAndReachTheCopy) {
  for (int row = 0; row < 40; ++row)
    add(std::string(100'000, 'x'));
  const support::CTempFolder target;
  std::vector<int> remaining;
  m_engine.backupData(target.path().string(), [&](int left, int, const std::string& key, const auto&) {
    // An empty key marks a step and not a result. Writing from inside the report works only if the
    // backup holds up no writer between its steps.
    if (key.empty()) {
      remaining.push_back(left);
      add("between");
    }
  });
  EXPECT_GE(remaining.size(), 3u);
  // Read backwards the numbers rise, so the pages left never grew from one step to the next
  // despite the rows added.
  EXPECT_TRUE(std::is_sorted(remaining.rbegin(), remaining.rend()));

  CSQLiteRequester copy((target / "virelo.db3").string());
  copy.initialize();
  EXPECT_EQ(rows(copy, "SELECT count(*) FROM Notes WHERE text = 'between'"),
            std::vector<std::string>{std::to_string(remaining.size())});
}

// The copy's pages go to its file as they are copied, rather than wait in its cache for the end of the copy.
TEST_F(SQLite, HoldsLittleOfTheCopyOfABackupInMemory) {
  for (int row = 0; row < 40; ++row)
    add(std::string(100'000, 'x'));
  const support::CTempFolder target;
  const auto before = sqlite3_memory_used();
  // The peak is reset to the present use, so that the difference below is what the backup adds.
  // The database holds about 4 MB, and a copy kept whole in memory would go far beyond the 1 MB
  // allowed.
  sqlite3_memory_highwater(true);
  m_engine.backupData(target.path().string(), {});
  EXPECT_LT(sqlite3_memory_highwater(false) - before, 1'000'000);
}

TEST_F(SQLite, ReportsABackupThatFails) {
  EXPECT_THAT(backUp(m_folder / "missing"), ElementsAre("database.backup.fail", "unable to open database file"));
  // The copy takes the database's own file name, so the database's folder as target would mean the
  // same file. This is refused before any key is reported.
  EXPECT_THAT(backUp(m_folder.path()), ElementsAre("The backup would overwrite the database itself"));
}

TEST_F(SQLite, BacksUpBesideAnotherProcessesWrite) {
  add("committed");
  const support::CTempFolder target;
  // The other process holds the write lock and a row not yet committed, and the backup must
  // neither fail on that lock nor wait for its release.
  const COtherClient other(m_file, "BEGIN EXCLUSIVE; INSERT INTO Notes VALUES ('not yet')");
  EXPECT_THAT(backUp(target.path()), ElementsAre("database.backup.success", "<nothing thrown>"));
}

}  // namespace
}  // namespace database::sqlite
