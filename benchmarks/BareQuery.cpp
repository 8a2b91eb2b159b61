// Times a query run by the bare library, as the yardstick of a read that the server answers over REST:
//
//   bareQuery sqlite <database file> <query> <runs>
//   bareQuery postgresql <connection string> <query> <runs>
//   bareQuery sqlite|postgresql <database file|connection string> -
//
// The query runs `runs` times on one connection, each row's columns copied out as texts, as a reader takes them. The
// output is the median of the runs' elapsed seconds, then the number of rows of a run. With "-", the connection is
// kept, as the server keeps its own, for the queries that come on the standard input, one a line, each run once as it
// comes, its seconds and rows given back on a line; on SQLite with the page cache of the server's readers, each
// statement prepared once.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace {

/// Runs the query once and answers how many rows it gave.
using Run = std::function<std::size_t()>;

std::string copied;  // the columns of the last row, so that copying them is not left out

std::shared_ptr<sqlite3> openSQLite(const std::string& file) {
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::shared_ptr<sqlite3> connection(opened, sqlite3_close);
  if (result != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(opened));
  return connection;
}

Run onSQLite(const std::shared_ptr<sqlite3>& connection, const std::string& sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(connection.get()));
  const std::shared_ptr<sqlite3_stmt> statement(prepared, sqlite3_finalize);
  return [connection, statement] {
    std::size_t rows = 0;
    for (int step; (step = sqlite3_step(statement.get())) != SQLITE_DONE; ++rows) {
      if (step != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(connection.get()));
      for (int column = 0; column < sqlite3_column_count(statement.get()); ++column)
        copied.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column)),
                      static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column)));
    }
    sqlite3_reset(statement.get());
    return rows;
  };
}

std::shared_ptr<PGconn> openPostgresql(const std::string& connectionString) {
  const std::shared_ptr<PGconn> connection(PQconnectdb(connectionString.c_str()), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK)
    throw std::runtime_error(PQerrorMessage(connection.get()));
  return connection;
}

Run onPostgresql(const std::shared_ptr<PGconn>& connection, const std::string& sql) {
  return [connection, sql] {
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
      throw std::runtime_error(PQerrorMessage(connection.get()));
    const int rows = PQntuples(result.get());
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < PQnfields(result.get()); ++column)
        copied.assign(PQgetvalue(result.get(), row, column),
                      static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
    }
    return static_cast<std::size_t>(rows);
  };
}

double secondsOf(const Run& run, std::size_t& rows) {
  const auto start = std::chrono::steady_clock::now();
  rows = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool isKept = arguments.size() == 3 && arguments[2] == "-";
  if ((arguments.size() != 4 && !isKept) || (arguments[0] != "sqlite" && arguments[0] != "postgresql"))
    throw std::invalid_argument(
        "Usage: bareQuery sqlite|postgresql <database file|connection string> <query> <runs>|-");

  std::function<Run(const std::string&)> prepare;
  if (arguments[0] == "sqlite") {
    const auto connection = openSQLite(arguments[1]);
    // As the server's readers have it.
    if (isKept && sqlite3_exec(connection.get(), "PRAGMA cache_size = -64", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(connection.get()));
    prepare = [connection](const std::string& sql) { return onSQLite(connection, sql); };
  } else {
    const auto connection = openPostgresql(arguments[1]);
    prepare = [connection](const std::string& sql) { return onPostgresql(connection, sql); };
  }
  std::size_t rows = 0;
  if (isKept) {
    std::map<std::string, Run> prepared;
    for (std::string sql; std::getline(std::cin, sql);) {
      auto found = prepared.find(sql);
      if (found == prepared.end())
        found = prepared.emplace(sql, prepare(sql)).first;
      const auto seconds = secondsOf(found->second, rows);
      std::cout << seconds << ' ' << rows << std::endl;
    }
    return 0;
  }
  const auto run = prepare(arguments[2]);
  std::vector<double> elapsed;
  for (int count = std::stoi(arguments[3]); count > 0; --count)
    elapsed.push_back(secondsOf(run, rows));
  std::sort(elapsed.begin(), elapsed.end());
  std::cout << elapsed[elapsed.size() / 2] << ' ' << rows << '\n';
  return 0;
} catch (const std::exception& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
