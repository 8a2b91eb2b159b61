/*
 * Wraps a database requester to show how many statements some code runs. The count rises before a
 * call is passed on, so a statement that throws is counted as well. Queries, inserts, bound
 * statements and row counts are counted; transactions, backups, changes to the schema and upkeep
 * pass through uncounted. The wrapped engine does the work, and the counter is the one state added
 * here.
 */
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "server/database/IDatabaseRequester.h"
#include "shared/DataContainer.h"

namespace support {

/// Hands everything to another engine, counting the statements run. Opening and closing are the other's owner's: they
/// do nothing here.
class CCountingEngine : public database::IDatabaseRequester {
public:
  // The engine must not be null, since the calls are passed on without a check. Ownership is
  // shared, so it lives at least as long as this wrapper.
  explicit CCountingEngine(boost::shared_ptr<database::IDatabaseRequester> engine) : m_engine(std::move(engine)) {}

  // The total since construction, which is not reset. To measure one step, take the difference: 12
  // before and 15 after mean 3 statements.
  int statements() const { return m_statements; }

  // The wrapped engine must therefore be initialised before it is used through here, and it stays
  // open when this one is finalized.
  void initialize() override {}
  void finalize() override {}
  shared::CDataContainer getInformation() override { return m_engine->getInformation(); }

  bool transactionSupport() const override { return m_engine->transactionSupport(); }
  // Beginning and ending a transaction leave the count alone, so two inserts count 2 with or
  // without one around them.
  void transactionBegin() override { m_engine->transactionBegin(); }
  void transactionBeginFor(std::size_t bytes) override { m_engine->transactionBeginFor(bytes); }
  bool transactionTakes(const database::writeRule::Run& run, std::size_t bytes) override {
    return m_engine->transactionTakes(run, bytes);
  }
  bool transactionIsAwaited() override { return m_engine->transactionIsAwaited(); }
  void transactionCommit() override { m_engine->transactionCommit(); }
  void transactionRollback() override { m_engine->transactionRollback(); }
  bool transactionIsAlreadyCreated() override { return m_engine->transactionIsAlreadyCreated(); }
  bool wasCommitted(const std::string& transaction) override { return m_engine->wasCommitted(transaction); }

  bool backupSupported() const override { return m_engine->backupSupported(); }
  std::uint64_t backupNeededSpace() const override { return m_engine->backupNeededSpace(); }
  void backupData(const std::string& folder, const ProgressFunc& progress) override {
    m_engine->backupData(folder, progress);
  }

  // The query is made by the wrapped engine, which gets it back unchanged when it is run through
  // the methods below.
  boost::shared_ptr<database::common::CQuery> newQuery() const override { return m_engine->newQuery(); }
  void queryEntities(database::common::adapters::IResultAdapter* adapter,
                     const database::common::CQuery& query) override {
    // One statement, however many rows the adapter receives.
    ++m_statements;
    m_engine->queryEntities(adapter, query);
  }
  void queryEntities(database::common::adapters::IResultAdapter* adapter,
                     const std::vector<boost::shared_ptr<database::common::CQuery>>& queries) override {
    // A list counts by its queries and not as one call: three add 3, and an empty list adds
    // nothing.
    m_statements += static_cast<int>(queries.size());
    m_engine->queryEntities(adapter, queries);
  }
  int queryStatement(const database::common::CQuery& query, bool throwIfFails) override {
    // Counted whether or not it succeeds, also when throwIfFails is false.
    ++m_statements;
    return m_engine->queryStatement(query, throwIfFails);
  }
  int queryBoundStatement(const database::common::CSqlExpression& statement) override {
    ++m_statements;
    return m_engine->queryBoundStatement(statement);
  }
  int queryInsert(const database::common::CQuery& query) override {
    ++m_statements;
    return m_engine->queryInsert(query);
  }
  // Not counted, so inserts followed by this call show up as the inserts alone.
  void advanceIdSequence(const database::common::CDatabaseTable& table) override { m_engine->advanceIdSequence(table); }
  int queryCount(const database::common::CQuery& query) override {
    ++m_statements;
    return m_engine->queryCount(query);
  }
  Row querySingleLine(const database::common::CQuery& query) override {
    ++m_statements;
    return m_engine->querySingleLine(query);
  }
  std::vector<Row> query(const database::common::CQuery& query) override {
    ++m_statements;
    return m_engine->query(query);
  }

  // From here on nothing is counted, whatever the wrapped engine runs for it: a test that makes
  // its tables through this wrapper still reads 0 afterwards.
  bool checkTableExists(const database::common::CDatabaseTable& table) override {
    return m_engine->checkTableExists(table);
  }
  bool dropTableIfExists(const database::common::CDatabaseTable& table) override {
    return m_engine->dropTableIfExists(table);
  }
  bool createTableIfNotExists(const database::common::CDatabaseTable& table, const std::string& script) override {
    return m_engine->createTableIfNotExists(table, script);
  }
  bool addTableColumn(const database::common::CDatabaseTable& table, const std::string& definition) override {
    return m_engine->addTableColumn(table, definition);
  }
  void createIndex(const database::common::CDatabaseTable& table, const std::string& script) override {
    m_engine->createIndex(table, script);
  }
  void vacuum() override { m_engine->vacuum(); }
  bool releaseFreePages(int pages) override { return m_engine->releaseFreePages(pages); }
  void completeLayout() override { m_engine->completeLayout(); }
  // The abilities and limits are the wrapped engine's own, so code that chooses its way by them
  // does the same here as without the wrapper, and the count is true for that engine.
  bool supportInsertOrUpdateStatement() const override { return m_engine->supportInsertOrUpdateStatement(); }
  bool supportUpdateInWith() const override { return m_engine->supportUpdateInWith(); }
  // A caller that splits its ids by this limit gets the real number: with a limit of 500, a list
  // of 1200 ids takes 3 statements.
  std::size_t idsPerStatement() const override { return m_engine->idsPerStatement(); }
  bool readsRowsAsTheyCome() const override { return m_engine->readsRowsAsTheyCome(); }
  boost::shared_ptr<database::ITableCreationScriptProvider> getTableCreationScriptProvider() const override {
    return m_engine->getTableCreationScriptProvider();
  }
  // Stops the work of the wrapped engine itself, so others who share that engine are affected too.
  void stopLongWork() override { m_engine->stopLongWork(); }
  bool isLongWorkStopped() const override { return m_engine->isLongWorkStopped(); }

private:
  const boost::shared_ptr<database::IDatabaseRequester> m_engine;
  // Atomic, so that statements run on several threads at once are not lost from the count.
  std::atomic<int> m_statements{0};
};

}  // namespace support
