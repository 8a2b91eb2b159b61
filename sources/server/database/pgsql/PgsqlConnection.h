#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <boost/shared_ptr.hpp>

#include "server/database/common/SqlExpression.h"
#include "server/database/pgsql/PgsqlResultHandler.h"

namespace database::pgsql {

/// One attempt to connect to the server, and the connection if it succeeded. One thread at a time.
class CPgsqlConnection {
public:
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
  /// parses and plans it at its first run on this connection, and keeps it ready for the next. Its integers are
  /// parameters too, so that it has one text whatever its values.
  CPgsqlResultHandler executePrepared(const common::CSqlExpression& sql);
  /// The same for statements of the server's own, with no value in them, which may be several in one round trip: the
  /// answer is that of the last.
  CPgsqlResultHandler executeStatements(const char* statements);

  void describe(shared::CDataContainer& information) const;

private:
  CPgsqlResultHandler send(const common::CSqlExpression& sql);
  CPgsqlResultHandler checked(CPgsqlResultHandler result, const std::string& forLog);

  boost::shared_ptr<const CPgsqlLibrary> m_library;
  std::unique_ptr<PGconn, decltype(&::PQfinish)> m_handle;
  bool m_hadConnectionException = false;
  std::unordered_map<std::string, std::string> m_prepared;  // the server's name of each statement, by its text
};

}  // namespace database::pgsql
