#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/common/SqlExpression.h"
#include "server/database/pgsql/PgsqlResultHandler.h"

namespace database::pgsql {

/// One attempt to connect to the server, and the connection if it succeeded. One thread at a time.
class CPgsqlConnection {
public:
  static constexpr std::size_t kMostPreparedStatements = 32;

  CPgsqlConnection(boost::shared_ptr<const CPgsqlLibrary> library, const std::string& connectionString);

  /// False when the attempt failed, and once a statement has found the connection broken.
  bool isOk() const { return !m_hadConnectionException && m_library->PQstatus(m_handle.get()) == CONNECTION_OK; }

  /// Tells, without waiting and without sending anything, whether the server has hung up since the last statement.
  bool wasClosedByServer() const;

  /// A statement has failed in the open transaction, which can only be rolled back now.
  bool isInFailedTransaction() const { return m_library->PQtransactionStatus(m_handle.get()) == PQTRANS_INERROR; }

  /// Only the first line: the others quote statements and rows, which may hold passwords.
  std::string errorMessage() const;

  /// Logs a failure and throws CDatabaseException for it. A failure of the connection itself leaves it not ok.
  CPgsqlResultHandler executeQuery(const common::CSqlExpression& sql);
  /// The same for a statement that is built once and run with other values (CSqlExpression::withValues): the server
  /// parses and plans it at its first run on this connection, and keeps it ready for the next, as long as it is among
  /// the kMostPreparedStatements used last. Its integers are parameters too, so that it has one text whatever its
  /// values.
  CPgsqlResultHandler executePrepared(const common::CSqlExpression& sql);
  /// The same for statements of the server's own, with no value in them, which may be several in one round trip: the
  /// answer is that of the last.
  CPgsqlResultHandler executeStatements(const char* statements);

  /// Hands the rows of a select to `adapt` one at a time as they come, each row in a result of its own, so that the
  /// connection's memory holds about one row whatever their count; what `adapt` returns. The select is kept prepared as
  /// executePrepared() keeps a statement, since the selects of a list's pages run again with other values. Throws as
  /// executeQuery() does, at the row where a failure comes; the rows that `adapt` leaves are read and dropped, so that
  /// the connection is free again when this returns or throws.
  bool adaptRowByRow(const common::CSqlExpression& sql, const std::function<bool(common::IResultHandler&)>& adapt);
  /// Sends the selects, all of one text and kept prepared as executePrepared() keeps a statement, at once, and hands
  /// the whole result of each to `adapt` in turn while the server makes the next: false once `adapt` answers false.
  /// Throws as executeQuery() does, at the select that fails; whatever `adapt` leaves is read and dropped, so that the
  /// connection is free again when this returns or throws. Only where the library hasPipelines().
  bool adaptInTurn(const std::vector<common::CSqlExpression>& selects,
                   const std::function<bool(common::IResultHandler&)>& adapt);

  void describe(shared::CDataContainer& information) const;

private:
  CPgsqlResultHandler send(const common::CSqlExpression& sql);
  /// Reads and drops the results up to the end of the statements sent together, and takes the connection out of that
  /// mode; one that cannot leave it is not ok.
  void endPipeline();
  /// The values of the statement's parameters, its integers written into `integers`.
  static std::vector<const char*> valuesOf(const common::CSqlExpression& sql, std::vector<std::string>& integers);
  /// The server's name of the statement, prepared now unless it is kept.
  const std::string& prepare(const common::CSqlExpression& sql, int parameterCount);
  /// The text of the statement, with its texts as parameters to go beside it.
  static std::string render(const common::CSqlExpression& sql, std::vector<const char*>& texts);
  CPgsqlResultHandler checked(CPgsqlResultHandler result, const std::string& forLog);

  boost::shared_ptr<const CPgsqlLibrary> m_library;
  std::unique_ptr<PGconn, decltype(&::PQfinish)> m_handle;
  bool m_hadConnectionException = false;
  // The text of each statement that the server keeps prepared, and its name there, the most recently used last.
  std::vector<std::pair<std::string, std::string>> m_prepared;
  unsigned long m_preparedCount = 0;  // of all those prepared, which names them
};

}  // namespace database::pgsql
