#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "server/database/common/SqlExpression.h"

namespace database::sqlite {

/// Logs a statement that failed. On a full disk every write fails alike, so those get one line a minute, which counts
/// the others.
void logFailure(int result, std::string_view sql, const std::string& message);

/// An open database file, and its most recently used statements, kept prepared. One thread at a time.
class CSQLiteConnection {
  struct Closer {
    void operator()(sqlite3* handle) const { sqlite3_close(handle); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  struct Prepared {
    std::string text;
    std::unique_ptr<sqlite3_stmt, Closer> statement;
  };

public:
  /// One run of a statement, which holds no lock on the file once this object has gone. `sql` must outlive it.
  class CRun {
  public:
    CRun(CSQLiteConnection& connection, const common::CSqlExpression& sql) : m_connection(connection), m_sql(sql) {}
    CRun(const CRun&) = delete;
    CRun& operator=(const CRun&) = delete;
    ~CRun();

    /// Makes the first step, and returns SQLite's result.
    int start();

    sqlite3_stmt* statement() const { return m_prepared.statement.get(); }

  private:
    int prepare();
    int bind();

    CSQLiteConnection& m_connection;
    const common::CSqlExpression& m_sql;
    Prepared m_prepared;
  };

  /// Creates a missing file. Throws CDatabaseException.
  explicit CSQLiteConnection(const std::string& file);

  sqlite3* handle() const { return m_handle.get(); }
  std::string errorMessage() const { return sqlite3_errmsg(handle()); }
  bool isInTransaction() const { return sqlite3_get_autocommit(handle()) == 0; }

private:
  static constexpr std::size_t kMaximumIdleStatements = 32;
  static constexpr int kLargestKeptStatement = 64 * 1024;  // bytes

  std::unique_ptr<sqlite3, Closer> m_handle;
  std::vector<Prepared> m_idle;  // the most recently used last; a running statement is not among them
};

}  // namespace database::sqlite
