#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/database/common/DatabaseRequester.h"
#include "server/database/sqlite/FairLock.h"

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
};

/// The engine on one SQLite file. All threads share one connection and take turns on it; a turn is one request, or a
/// whole transaction.
class CSQLiteRequester final : public common::CDatabaseRequester {
public:
  explicit CSQLiteRequester(std::string databaseFile, const SQLiteWaits& waits = {});
  ~CSQLiteRequester() override;

  void initialize() override;
  void finalize() override;
  shared::CDataContainer getInformation() override;

  boost::shared_ptr<common::CQuery> newQuery() const override;
  int queryInsert(const common::CQuery& query) override;
  void advanceIdSequence(const common::CDatabaseTable&) override {}  // AUTOINCREMENT sees to it
  bool checkTableExists(const common::CDatabaseTable& table) override;
  void vacuum() override;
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
  bool select(common::adapters::IResultAdapter& adapter, const common::CQuery& query) override;
  int execute(const common::CQuery& query) override;
  int executeThen(const common::CQuery& query, const std::function<void()>& inTheSameTurn);

  /// The caller holds the lock.
  CSQLiteConnection& usableConnection();

  /// One attempt; returns SQLite's result.
  int copyTo(const std::string& file, const ProgressFunc& reportProgress);

  const std::string m_databaseFile;
  const SQLiteWaits m_waits;

  CFairLock m_lock;  // guards what follows; a transaction holds it from its beginning to its end
  std::unique_ptr<CSQLiteConnection> m_connection;
  bool m_isTransactionOpen = false;
};

}  // namespace database::sqlite
