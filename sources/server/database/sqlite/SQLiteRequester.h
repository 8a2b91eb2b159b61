#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/database/common/DatabaseRequester.h"
#include "server/database/sqlite/Checkpointer.h"
#include "server/database/sqlite/FairLock.h"
#include "server/database/sqlite/ReadConnections.h"

namespace database::common {
class CSqlExpression;
}

namespace database::sqlite {

class CSQLiteConnection;

struct SQLiteWaits {
  /// Between the attempts on a table that another connection of this process has locked. Outside a transaction, other
  /// threads go on.
  std::chrono::milliseconds statementRetry{500};
  std::chrono::milliseconds backupRetry{10'000};
  /// For another thread's transaction.
  std::chrono::milliseconds vacuum{120'000};
  /// For another process's lock on the file, such as a reader's, before a statement or a commit fails. The other
  /// threads wait meanwhile, as the file is of no use to them either.
  std::chrono::milliseconds busy{5'000};
  /// Between two looks at the WAL's length, which copy and cut it when no commit asks for that.
  std::chrono::milliseconds walWatch{1'000};
};

/// The engine on one SQLite file, with a write-ahead log (the WAL). Writing threads share one connection and take turns
/// on it; a turn is one statement, or a whole transaction. Reads outside a transaction run on connections of their own,
/// and see the last commit.
///
/// Transactions that wait while another commits are committed together: each is a savepoint in the writer's open
/// transaction, and its commit hands the writer to the next thread that waits, if one does. The last of them commits
/// for all, and each commit returns, or throws, once that commit is on the disk. A thread that finds nobody waiting
/// commits at once. Small values wait for no large one: a group that has written much commits rather than hand on, a
/// member whose first write is large commits those before it first, and a thread whose last turn wrote much waits
/// behind the others (CFairLock).
class CSQLiteRequester final : public common::CDatabaseRequester {
public:
  explicit CSQLiteRequester(std::string databaseFile, const SQLiteWaits& waits = {}, std::size_t readConnections = 4);
  ~CSQLiteRequester() override;

  void initialize() override;
  void finalize() override;
  shared::CDataContainer getInformation() override;

  boost::shared_ptr<common::CQuery> newQuery() const override;
  int queryInsert(const common::CQuery& query) override;
  void advanceIdSequence(const common::CDatabaseTable&) override {}  // AUTOINCREMENT sees to it
  bool checkTableExists(const common::CDatabaseTable& table) override;
  void vacuum() override;
  bool releaseFreePages(int pages) override;
  void completeLayout() override {}  // every build made the same one
  bool supportInsertOrUpdateStatement() const override { return true; }
  boost::shared_ptr<ITableCreationScriptProvider> getTableCreationScriptProvider() const override;

  void transactionBegin() override;
  void transactionCommit() override;
  void transactionRollback() override;
  bool transactionIsAlreadyCreated() override;

  bool backupSupported() const override { return true; }
  std::uint64_t backupNeededSpace() const override;
  void backupData(const std::string& backupFolder, const ProgressFunc& reportProgress) override;

private:
  /// The transactions of one commit, and how it ended.
  struct CommitGroup {
    bool isDecided = false;
    std::string failure;  // empty when it was committed
  };

  /// A turn that is no transaction of the caller's: at the outermost level it first commits what others left open.
  class CTurn {
  public:
    explicit CTurn(CSQLiteRequester& engine, bool isLargeWork = false);
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;
    ~CTurn();

  private:
    CSQLiteRequester& m_engine;
  };

  bool select(common::adapters::IResultAdapter& adapter, const common::CQuery& query) override;
  bool selectOn(CSQLiteConnection& connection, common::adapters::IResultAdapter& adapter,
                const common::CSqlExpression& sql);
  int execute(const common::CQuery& query) override;
  int executeThen(const common::CQuery& query, const std::function<void()>& inTheSameTurn);

  /// The caller holds the lock.
  CSQLiteConnection& usableConnection();

  /// For the holder at its outermost level, its own transaction ended: hands the writer on, or commits the open group
  /// and lets the lock go.
  void endTurn();
  /// The holder commits the open group, and tells its members how that went.
  void commitGroup();
  /// For a member that has run no statement yet: what the others wrote is committed, and the member begins a group.
  void commitThoseBefore();
  /// The holder rolls the open group back: its members' commits throw `why`.
  void abandonGroup(const std::string& why);
  void decide(CommitGroup& group, const std::string& failure);
  /// Throws the group's failure.
  void awaitDecision(const CommitGroup& group);

  /// One attempt; returns SQLite's result.
  int copyTo(const std::string& file, const ProgressFunc& reportProgress);

  const std::string m_databaseFile;
  const SQLiteWaits m_waits;

  CFairLock m_lock;  // guards what follows; a transaction holds it from its beginning to its end
  std::unique_ptr<CSQLiteConnection> m_connection;
  bool m_isTransactionOpen = false;      // the holder's own
  bool m_isMember = false;               // whether it joined a group that others began, in a savepoint
  std::shared_ptr<CommitGroup> m_group;  // while the writer's transaction is open
  std::string m_lostBecause;             // the failure for which SQLite ended it by itself, to tell its members
  std::size_t m_groupBytes = 0;          // of the values that its statements have written
  int m_memberStatements = 0;            // that the holder's own transaction has run since its savepoint
  bool m_incrementalVacuum = false;      // whether the file was made to give its free pages back

  std::mutex m_decisionMutex;  // guards the groups' decisions
  std::condition_variable m_decided;

  CReadConnections m_readers;
  std::unique_ptr<CCheckpointer> m_checkpointer;  // while the writer's connection is open
};

}  // namespace database::sqlite
