/*
 * Implements the part of a requester that doesn't depend on the engine, on top of the select and
 * execute functions that an engine supplies. Reads pass through queryEntities, where an adapter
 * consumes the rows and a false answer becomes a CDatabaseException. The count, single line and
 * list queries differ in their adapter and in what they keep of its rows. The table helpers test
 * for existence around their statements.
 */
#include "server/database/common/DatabaseRequester.h"

#include <algorithm>

#include "server/database/DatabaseException.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "shared/Log.h"

namespace database::common {

// A CDatabaseException passes through as it is, since the engine has logged its own failures.
// Other standard exceptions, such as those of a parser called by the adapter, are logged here and
// wrapped, so callers have one type to catch.
template <typename Select>
void CDatabaseRequester::adapted(const Select& select) {
  try {
    if (select())
      return;
  } catch (const CDatabaseException&) {
    throw;
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Exception: Fail to execute query : " << exception.what();
    throw CDatabaseException("Fail to execute query :", exception.what());
  }
  VIRELO_LOG(error) << "Fail to adapt values";
  throw CDatabaseException("Fail to adapt values");
}

void CDatabaseRequester::queryEntities(adapters::IResultAdapter* adapter, const CQuery& query) {
  if (!adapter)
    throw shared::exception::CNullReference("adapter");
  adapted([&] { return select(*adapter, query); });
}

void CDatabaseRequester::queryEntities(adapters::IResultAdapter* adapter,
                                       const std::vector<boost::shared_ptr<CQuery>>& queries) {
  if (!adapter)
    throw shared::exception::CNullReference("adapter");
  adapted([&] { return selectInTurn(*adapter, queries); });
}

bool CDatabaseRequester::selectInTurn(adapters::IResultAdapter& adapter,
                                      const std::vector<boost::shared_ptr<CQuery>>& queries) {
  // Stops at the first false, so the queries after it don't run; an empty list counts as success.
  return std::all_of(queries.begin(), queries.end(), [&](const auto& query) { return select(adapter, *query); });
}

int CDatabaseRequester::queryStatement(const CQuery& query, bool throwIfFails) {
  try {
    return execute(query);
  } catch (const CDatabaseException&) {
    if (throwIfFails)
      throw;
    // -1 can't be mistaken for a number of changed rows, where 0 means that nothing matched. Other
    // exception types still get through.
    return -1;
  }
}

int CDatabaseRequester::queryBoundStatement(const CSqlExpression& statement) {
  return executeBound(statement);
}

int CDatabaseRequester::execute(const CQuery& query) {
  return execute(query.statement());
}

int CDatabaseRequester::queryCount(const CQuery& query) {
  adapters::CMultipleValueAdapter<int> adapter;
  queryEntities(&adapter, query);
  const auto rows = adapter.takeResults();
  // -1 means that the select gave no row at all, which differs from a row holding 0.
  return rows.empty() ? -1 : rows.front().get<0>();
}

IDatabaseRequester::Row CDatabaseRequester::querySingleLine(const CQuery& query) {
  auto rows = this->query(query);
  // All the rows are read even though only the first is kept, so the query should limit itself.
  return rows.empty() ? Row() : std::move(rows.front());
}

std::vector<IDatabaseRequester::Row> CDatabaseRequester::query(const CQuery& query) {
  adapters::CGenericAdapter adapter;
  queryEntities(&adapter, query);
  return adapter.takeResults();
}

bool CDatabaseRequester::dropTableIfExists(const CDatabaseTable& table) {
  if (!checkTableExists(table))
    return true;
  execute(CQuery().dropTable(table));
  // The answer comes from a second look at the schema, not from the statement's result.
  return !checkTableExists(table);
}

bool CDatabaseRequester::createTableIfNotExists(const CDatabaseTable& table, const std::string& script) {
  // An existing table is accepted as it stands, even if its columns differ from the script's.
  if (checkTableExists(table))
    return true;
  execute(CQuery::customQuery(script, CQuery::kCreate));
  return checkTableExists(table);
}

// False only means that the table is missing; a refused statement, as for a column that already
// exists, throws instead.
bool CDatabaseRequester::addTableColumn(const CDatabaseTable& table, const std::string& definition) {
  if (!checkTableExists(table))
    return false;
  execute(CQuery().alterTableAddColumn(table, definition));
  return true;
}

// The table is not used here: the script alone decides what is indexed, and needs its own IF NOT
// EXISTS to be run again at each load.
void CDatabaseRequester::createIndex(const CDatabaseTable&, const std::string& script) {
  execute(CQuery::customQuery(script, CQuery::kCreate));
}

}  // namespace database::common
