#include "server/database/sqlite/SQLiteConnection.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "server/database/DatabaseException.h"
#include "server/database/sqlite/KeptBlocks.h"
#include "server/logging/RefusalLog.h"

namespace database::sqlite {
namespace {

/// isodate('20240105T070809') is '2024-01-05T07:08:09', which SQLite's date functions read. Anything else gives NULL.
void isoDate(sqlite3_context* context, int, sqlite3_value** arguments) {
  constexpr int kShortestDate = 15;
  if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT || sqlite3_value_bytes(arguments[0]) < kShortestDate)
    return sqlite3_result_null(context);
  const auto* text = sqlite3_value_text(arguments[0]);
  sqlite3_result_text(context,
                      sqlite3_mprintf("%.4s-%.2s-%.5s:%.2s:%s", text, text + 4, text + 6, text + 11, text + 13), -1,
                      sqlite3_free);
}

// Only SQLite's first use in the process can set these; after it, SQLite refuses them. Left to itself, SQLite gives
// each connection's page cache 20 pages at once, some 90 KiB, whatever it goes on to read: a reader reads a few, and so
// does the writer of a small house. Each page is then allocated as it is first read.
void configureOnce() {
  static const bool isConfigured = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    return keptBlocks::install();
  }();
  static_cast<void>(isConfigured);
}

}  // namespace

void logFailure(int result, std::string_view sql, const std::string& message) {
  if (result == SQLITE_FULL)
    VIRELO_LOG_REFUSAL("the database", "statements that found the disk full")
        << "Query failed : \nQuery: " << sql << "\nError : " << message;
  else
    VIRELO_LOG(error) << "Query failed : \nQuery: " << sql << "\nError : " << message;
}

CSQLiteConnection::CSQLiteConnection(const std::string& file) {
  configureOnce();
  sqlite3* opened = nullptr;
  int result =
      sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  m_handle.reset(opened);
  if (result == SQLITE_OK)
    result = sqlite3_create_function(handle(), "isodate", 1, SQLITE_UTF8, nullptr, isoDate, nullptr, nullptr);
  if (result != SQLITE_OK)
    throw CDatabaseException(errorMessage());
  m_idle.reserve(kMaximumIdleStatements);
}

CSQLiteConnection::CRun::~CRun() {
  if (!statement())
    return;
  // One over a long list of values is seldom run again, and each connection would keep its own.
  if (sqlite3_stmt_status(statement(), SQLITE_STMTSTATUS_MEMUSED, 0) > kLargestKeptStatement) {
    m_prepared.statement.reset();
    keptBlocks::giveBackTheThreadsBlock();
    return;
  }
  sqlite3_reset(statement());
  sqlite3_clear_bindings(statement());
  keptBlocks::giveBackTheThreadsBlock();
  auto& idle = m_connection.m_idle;
  if (idle.size() == kMaximumIdleStatements)
    idle.erase(idle.begin());
  idle.push_back(std::move(m_prepared));
}

int CSQLiteConnection::CRun::start() {
  int result = prepare();
  if (result == SQLITE_OK)
    result = bind();
  if (result == SQLITE_OK)
    result = sqlite3_step(statement());
  return result;
}

int CSQLiteConnection::CRun::prepare() {
  auto& idle = m_connection.m_idle;
  const auto& text = m_sql.text();
  const auto known =
      std::find_if(idle.rbegin(), idle.rend(), [&text](const auto& entry) { return entry.text == text; });
  if (known != idle.rend()) {
    m_prepared = std::move(*known);
    idle.erase(std::next(known).base());
    return SQLITE_OK;
  }

  m_prepared.text = text;
  sqlite3_stmt* prepared = nullptr;
  const char* rest = nullptr;
  const int result = sqlite3_prepare_v2(m_connection.handle(), text.c_str(), -1, &prepared, &rest);
  if (result == SQLITE_OK && (!prepared || rest[std::strspn(rest, " \n")] != '\0')) {
    sqlite3_finalize(prepared);
    throw CDatabaseException("A query must hold exactly one statement");
  }
  m_prepared.statement.reset(prepared);
  return result;
}

int CSQLiteConnection::CRun::bind() {
  int index = 0;
  for (const auto& value : m_sql.parameters()) {
    const int result = value.isText ? sqlite3_bind_text64(statement(), ++index, value.text().data(),
                                                          value.text().size(), SQLITE_STATIC, SQLITE_UTF8)
                                    : sqlite3_bind_int64(statement(), ++index, value.integer);
    if (result != SQLITE_OK)
      return result;
  }
  return SQLITE_OK;
}

}  // namespace database::sqlite
