#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/database/common/DatabaseRequester.h"
#include "server/database/pgsql/ConnectionStrings.h"

namespace database::pgsql {

class CPgsqlConnection;
class CPgsqlLibrary;
class CPgsqlResultHandler;

/// The engine on a PostgreSQL server. Each thread has a connection of its own from its first request to its end. One
/// that has died is replaced at the thread's next request; no statement is ever sent twice.
class CPgsqlRequester final : public common::CDatabaseRequester {
public:
  CPgsqlRequester(boost::shared_ptr<const CPgsqlLibrary> library, const startupOptions::IStartupOptions& options);
  ~CPgsqlRequester() override;

  void initialize() override;
  void finalize() override;
  shared::CDataContainer getInformation() override;

  boost::shared_ptr<common::CQuery> newQuery() const override;
  int queryInsert(const common::CQuery& query) override;
  void advanceIdSequence(const common::CDatabaseTable& table) override;
  bool checkTableExists(const common::CDatabaseTable& table) override;
  void vacuum() override;
  bool releaseFreePages(int) override { return false; }  // autovacuum makes the room of deleted rows reusable
  void completeLayout() override;
  bool supportInsertOrUpdateStatement() const override { return false; }
  bool supportUpdateInWith() const override { return true; }
  std::size_t idsPerStatement() const override { return 500; }
  bool readsRowsAsTheyCome() const override { return false; }
  boost::shared_ptr<ITableCreationScriptProvider> getTableCreationScriptProvider() const override;

  void transactionBegin() override;
  /// A transaction that is to write writes its witness in the round trip of its BEGIN, by which a commit that the loss
  /// of the session cuts off is looked up. Any other is not: its cut-off commit cannot be looked up.
  void transactionBeginFor(std::size_t bytesToWrite) override;
  void transactionCommit() override;
  void transactionRollback() override;
  bool transactionIsAlreadyCreated() override;
  bool wasCommitted(const std::string& transaction) override;

  bool backupSupported() const override { return false; }
  std::uint64_t backupNeededSpace() const override;
  void backupData(const std::string& backupFolder, const ProgressFunc& reportProgress) override;

private:
  struct Session;

  bool select(common::adapters::IResultAdapter& adapter, const common::CQuery& query) override;
  bool selectInTurn(common::adapters::IResultAdapter& adapter,
                    const std::vector<boost::shared_ptr<common::CQuery>>& queries) override;
  using CDatabaseRequester::execute;
  int execute(const common::CSqlExpression& statement) override;
  int executeBound(const common::CSqlExpression& statement) override;
  CPgsqlResultHandler run(const common::CQuery& query);
  CPgsqlResultHandler run(const common::CSqlExpression& statement);
  CPgsqlResultHandler run(const char* statements);
  template <typename Send>
  auto runOnConnection(const Send& send);

  void createMissingDatabase(const std::string& connectionError);
  void ping() const;

  /// The calling thread's.
  Session& session();

  /// For both, the caller holds the session's mutex. Both throw CSessionLostException when there is no session.
  CPgsqlConnection& getConnection(Session& own);
  [[noreturn]] void handleLostConnection(Session& own, const std::string& error);

  const boost::shared_ptr<const CPgsqlLibrary> m_library;
  const ConnectionStrings m_connectionStrings;
  const std::string m_databaseName;
  const unsigned m_instance;  // tells this engine's session from another's among a thread's sessions

  std::atomic<bool> m_isOpen{false};
  std::atomic<unsigned> m_losses{0};         // when one connection is lost, those made before it are suspect too
  std::atomic<bool> m_isUnreachable{false};  // since a connection failed, and until one is made

  std::mutex m_mutex;  // guards m_sessions; taken before a session's
  std::vector<std::weak_ptr<Session>> m_sessions;
};

}  // namespace database::pgsql
