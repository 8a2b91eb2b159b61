#include "server/database/sqlite/ReadConnections.h"

#include <utility>

#include "server/database/DatabaseException.h"
#include "server/database/sqlite/SQLiteConnection.h"

namespace database::sqlite {
namespace {

// Each connection has a page cache of its own, which a commit of the writer empties; the system's cache of the file
// serves them all.
constexpr auto kReaderSettings = "PRAGMA query_only = ON; PRAGMA cache_size = -64";
// The memory that each keeps for its small allocations, a tenth of SQLite's own choice: a reader's are few.
constexpr int kLookasideSlotSize = 128;
constexpr int kLookasideSlots = 100;

}  // namespace

CReadConnections::CLease::CLease(CReadConnections& pool, std::unique_ptr<CSQLiteConnection> connection)
    : m_pool(pool), m_connection(std::move(connection)) {}

CReadConnections::CLease::~CLease() {
  m_pool.giveBack(std::move(m_connection));
}

CReadConnections::CReadConnections(std::string file, std::chrono::milliseconds busyWait, std::size_t size)
    : m_file(std::move(file)), m_busyWait(busyWait), m_size(size) {}

CReadConnections::~CReadConnections() = default;

void CReadConnections::open() {
  const std::lock_guard guard(m_mutex);
  m_isClosed = false;
}

CReadConnections::CLease CReadConnections::take() {
  {
    std::unique_lock guard(m_mutex);
    if (m_isClosed)
      throw CDatabaseException("The database is not open");
    m_returned.wait(guard, [this] { return !m_idle.empty() || m_idle.size() + m_taken < m_size; });
    ++m_taken;
    if (!m_idle.empty()) {
      auto connection = std::move(m_idle.back());
      m_idle.pop_back();
      return {*this, std::move(connection)};
    }
  }

  std::unique_ptr<CSQLiteConnection> connection;
  try {
    connection = std::make_unique<CSQLiteConnection>(m_file);
    sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_LOOKASIDE, nullptr, kLookasideSlotSize, kLookasideSlots);
    sqlite3_busy_timeout(connection->handle(), static_cast<int>(m_busyWait.count()));
    if (sqlite3_exec(connection->handle(), kReaderSettings, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw CDatabaseException(connection->errorMessage());
  } catch (...) {
    giveBack(nullptr);
    throw;
  }
  return {*this, std::move(connection)};
}

void CReadConnections::close() {
  std::vector<std::unique_ptr<CSQLiteConnection>> closing;
  {
    const std::lock_guard guard(m_mutex);
    m_isClosed = true;
    closing.swap(m_idle);
  }
}

void CReadConnections::giveBack(std::unique_ptr<CSQLiteConnection> connection) {
  {
    const std::lock_guard guard(m_mutex);
    --m_taken;
    if (connection && !m_isClosed)
      m_idle.push_back(std::move(connection));
  }
  m_returned.notify_one();
  connection.reset();  // one that is not kept is closed outside the lock
}

}  // namespace database::sqlite
