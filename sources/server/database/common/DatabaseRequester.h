#pragma once

#include <atomic>

#include "server/database/IDatabaseRequester.h"

namespace database::common {

/// What both engines do in the same way.
class CDatabaseRequester : public IDatabaseRequester {
public:
  void queryEntities(adapters::IResultAdapter* adapter, const CQuery& query) final;
  void queryEntities(adapters::IResultAdapter* adapter, const std::vector<boost::shared_ptr<CQuery>>& queries) final;
  int queryStatement(const CQuery& query, bool throwIfFails = true) final;
  int queryBoundStatement(const CSqlExpression& statement) final;
  int queryCount(const CQuery& query) final;
  Row querySingleLine(const CQuery& query) final;
  std::vector<Row> query(const CQuery& query) final;

  bool dropTableIfExists(const CDatabaseTable& table) final;
  bool createTableIfNotExists(const CDatabaseTable& table, const std::string& script) final;
  bool addTableColumn(const CDatabaseTable& table, const std::string& definition) final;
  void createIndex(const CDatabaseTable& table, const std::string& script) final;

  bool transactionSupport() const final { return true; }

  void stopLongWork() final { m_isLongWorkStopped = true; }
  bool isLongWorkStopped() const final { return m_isLongWorkStopped; }

  static constexpr auto kNotOpen = "The database is not open";
  static constexpr auto kTransactionLost = "The transaction was rolled back by an earlier failure";

protected:
  /// The adapter's answer, and the number of rows changed. Both log the engine's own failures and throw
  /// CDatabaseException for them.
  virtual bool select(adapters::IResultAdapter& adapter, const CQuery& query) = 0;
  /// False once the adapter answers false. Here each select runs once the one before it has been read.
  virtual bool selectInTurn(adapters::IResultAdapter& adapter, const std::vector<boost::shared_ptr<CQuery>>& queries);
  virtual int execute(const CSqlExpression& statement) = 0;
  int execute(const CQuery& query);
  /// The same for queryBoundStatement, which an engine may keep ready for the next run.
  virtual int executeBound(const CSqlExpression& statement) { return execute(statement); }

private:
  /// Throws CDatabaseException when the select fails or its adapter answers false.
  template <typename Select>
  static void adapted(const Select& select);

  std::atomic<bool> m_isLongWorkStopped = false;
};

}  // namespace database::common
