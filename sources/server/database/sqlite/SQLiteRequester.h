#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/database/common/DatabaseRequester.h"
#include "server/database/sqlite/Checkpointer.h"
#include "server/database/sqlite/ReadConnections.h"
#include "server/database/sqlite/WriteQueue.h"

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

/// The engine on one SQLite file, with a write-ahead log (the WAL). Writing threads take turns at one connection
/// (CWriteQueue); a turn is one statement, or a whole transaction, and the transactions that wait while another runs
/// are committed together. Reads outside a transaction run on connections of their own, and see the last commit.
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
  bool supportUpdateInWith() const override { return false; }
  std::size_t idsPerStatement() const override;
  bool readsRowsAsTheyCome() const override { return true; }
  boost::shared_ptr<ITableCreationScriptProvider> getTableCreationScriptProvider() const override;

  void transactionBegin() override;
  void transactionBeginFor(std::size_t bytesToWrite) override;
  bool transactionTakes(const writeRule::Run& run, std::size_t bytes) override;
  bool transactionIsAwaited() override;
  void transactionCommit() override;
  void transactionRollback() override;
  bool transactionIsAlreadyCreated() override;

  /// What the WAL has yet to copy into the file, which outlives the engine. Any thread may read it.
  std::shared_ptr<const CWalToCopy> walToCopy() const { return m_walToCopy; }

  bool backupSupported() const override { return true; }
  std::uint64_t backupNeededSpace() const override;
  void backupData(const std::string& backupFolder, const ProgressFunc& reportProgress) override;

private:
  using CTurn = CWriteQueue::CTurn;

  void open();

  bool select(common::adapters::IResultAdapter& adapter, const common::CQuery& query) override;
  bool selectOn(CSQLiteConnection& connection, common::adapters::IResultAdapter& adapter,
                const common::CSqlExpression& sql);
  using CDatabaseRequester::execute;
  int execute(const common::CSqlExpression& statement) override;
  int executeThen(const common::CSqlExpression& sql, const std::function<void()>& inTheSameTurn);

  /// One attempt; returns SQLite's result.
  int copyTo(const std::string& file, const ProgressFunc& reportProgress);

  const std::string m_databaseFile;
  const SQLiteWaits m_waits;

  CWriteQueue m_writer;
  bool m_incrementalVacuum = false;  // whether the file was made to give its free pages back; written in a turn

  CReadConnections m_readers;
  const std::shared_ptr<CWalToCopy> m_walToCopy = std::make_shared<CWalToCopy>();
  std::unique_ptr<CCheckpointer> m_checkpointer;  // while the writer's connection is open
};

}  // namespace database::sqlite
