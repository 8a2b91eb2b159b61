#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/IDataBackup.h"
#include "server/database/IDatabaseEngine.h"
#include "server/database/ITransactionalProvider.h"

namespace database {

class ITableCreationScriptProvider;

namespace common {
class CDatabaseTable;
class CQuery;
class CSqlExpression;
namespace adapters {
class IResultAdapter;
}
}  // namespace common

/// A database engine. Any thread may call. Whatever fails is logged and throws CDatabaseException, selects included:
/// only a result that is really empty is empty.
class IDatabaseRequester : public IDatabaseEngine, public ITransactionalProvider, public IDataBackup {
public:
  using Row = std::map<std::string, std::string>;

  /// An empty query in the engine's dialect.
  virtual boost::shared_ptr<common::CQuery> newQuery() const = 0;

  /// Runs a select and hands its rows to the adapter.
  virtual void queryEntities(common::adapters::IResultAdapter* adapter, const common::CQuery& query) = 0;
  /// Runs the selects in turn, handing the rows of each to the adapter as queryEntities does. An engine that can sends
  /// them all at once, so that the rows of one are made while the adapter reads those of the one before.
  virtual void queryEntities(common::adapters::IResultAdapter* adapter,
                             const std::vector<boost::shared_ptr<common::CQuery>>& queries) = 0;

  /// The number of rows changed. Without throwIfFails a failure answers -1.
  virtual int queryStatement(const common::CQuery& query, bool throwIfFails = true) = 0;
  /// The same for a statement that is built once and given its values for each run (CSqlExpression::withValues).
  virtual int queryBoundStatement(const common::CSqlExpression& statement) = 0;

  /// Runs the insert of one row into a table with an automatic id, and returns that id.
  virtual int queryInsert(const common::CQuery& query) = 0;

  /// To be called after an insert that gave the id itself, so that automatic ids go on above it.
  virtual void advanceIdSequence(const common::CDatabaseTable& table) = 0;

  /// The first column of the first row as an integer; -1 when there is no row.
  virtual int queryCount(const common::CQuery& query) = 0;

  /// PostgreSQL gives the names of the columns in lower case. Without a row, the single line is empty.
  virtual Row querySingleLine(const common::CQuery& query) = 0;
  virtual std::vector<Row> query(const common::CQuery& query) = 0;

  virtual bool checkTableExists(const common::CDatabaseTable& table) = 0;

  /// These answer whether the table is gone, whether it exists, and whether it was there to be altered.
  virtual bool dropTableIfExists(const common::CDatabaseTable& table) = 0;
  virtual bool createTableIfNotExists(const common::CDatabaseTable& table, const std::string& script) = 0;
  virtual bool addTableColumn(const common::CDatabaseTable& table, const std::string& definition) = 0;

  virtual void createIndex(const common::CDatabaseTable& table, const std::string& script) = 0;
  virtual void vacuum() = 0;
  /// Gives at most `pages` of the free pages inside the database back to the file system, as one statement of its own,
  /// and answers whether free pages remain to be given back. An engine or file that does not give space back this way
  /// answers false at once.
  virtual bool releaseFreePages(int pages) = 0;

  /// Gives a database of the current version that an earlier build made the layout of a fresh one. Runs at each load,
  /// inside a transaction, and changes nothing the second time.
  virtual void completeLayout() = 0;

  /// Whether the engine knows "INSERT OR REPLACE". CQuery::insertOrReplaceInto works either way.
  virtual bool supportInsertOrUpdateStatement() const = 0;
  /// Whether a statement may write the rows that an "UPDATE ... RETURNING" in its WITH gives, so that two writes of
  /// which the second hangs on the first are one statement: where each statement is a round trip, it saves one.
  virtual bool supportUpdateInWith() const = 0;
  /// The ids that a select of many ids asks for in one statement: SQLite keeps the statement of a bound list prepared,
  /// where PostgreSQL plans each statement anew and a round trip costs more than a longer list.
  virtual std::size_t idsPerStatement() const = 0;
  /// Whether a select's rows are made as they are read, so that a row read past those wanted costs a step (SQLite),
  /// rather than taken whole into memory first (PostgreSQL).
  virtual bool readsRowsAsTheyCome() const = 0;

  virtual boost::shared_ptr<ITableCreationScriptProvider> getTableCreationScriptProvider() const = 0;

  /// From now on, long work in steps ends at its next step, and long work that begins later does nothing: the server
  /// stops, and its next start finishes what is left.
  virtual void stopLongWork() = 0;
  virtual bool isLongWorkStopped() const = 0;
};

}  // namespace database
