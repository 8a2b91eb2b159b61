#include "server/database/sqlite/Checkpointer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "server/database/sqlite/SQLiteConnection.h"
#include "shared/FileDescriptor.h"
#include "shared/Log.h"

namespace database::sqlite {

CCheckpointer::CCheckpointer(std::string file, std::chrono::milliseconds busyWait, Turn inWritersTurn)
    : m_file(std::move(file)),
      m_log(m_file + "-wal"),
      m_busyWait(busyWait),
      m_inWritersTurn(std::move(inWritersTurn)),
      m_thread([this] { run(); }) {}

CCheckpointer::~CCheckpointer() {
  {
    const std::lock_guard guard(m_mutex);
    m_isStopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void CCheckpointer::watch(sqlite3* writer) {
  sqlite3_wal_hook(
      writer,
      [](void* self, sqlite3* connection, const char*, int pages) {
        // The thread has fallen behind a writer that never pauses: the log's bound matters more than this commit.
        if (pages >= kPagesBeforeTheWriterCopies) {
          sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
          return SQLITE_OK;
        }
        if (pages >= kPagesBeforeACopy) {
          auto& checkpointer = *static_cast<CCheckpointer*>(self);
          {
            const std::lock_guard guard(checkpointer.m_mutex);
            checkpointer.m_isDue = true;
          }
          checkpointer.m_wake.notify_one();
        }
        return SQLITE_OK;
      },
      this);
}

void CCheckpointer::run() {
  shared::CLog::setThreadName("SQLite WAL");
  std::unique_ptr<CSQLiteConnection> connection;
  shared::CFileDescriptor file;
  std::optional<std::chrono::steady_clock::time_point> longSince;  // of the log, once all of it was copied
  for (;;) {
    {
      std::unique_lock guard(m_mutex);
      const auto isWoken = [this] { return m_isDue || m_isStopping; };
      // After a cut that a reader kept from happening, or a copy that did not end, the next try is as far away again.
      if (longSince && std::chrono::steady_clock::now() >= *longSince + kLongLogKept)
        longSince = std::chrono::steady_clock::now();
      if (longSince)
        m_wake.wait_until(guard, *longSince + kLongLogKept, isWoken);
      else
        m_wake.wait(guard, isWoken);
      if (m_isStopping)
        return;
      m_isDue = false;
    }
    try {
      if (!connection) {
        file = shared::CFileDescriptor(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
        connection = std::make_unique<CSQLiteConnection>(m_file);
        sqlite3_busy_timeout(connection->handle(), static_cast<int>(m_busyWait.count()));
        // A connection knows of the log only once it has read the file.
        sqlite3_exec(connection->handle(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
      }
      for (int attempt = 0; attempt < kCopiesBesideTheWriter; ++attempt) {
        const int left = copy(*connection);
        if (left < 0)
          break;
        if (left <= kPagesLeftForTheTurn) {
          // A copy that did not reach the log's end left its pages unsynced; synced here, they keep no one waiting.
          if (left > 0 && file.isOpen())
            ::fdatasync(file.get());
          if (!isLogLong())
            longSince.reset();
          else if (!longSince)
            longSince = std::chrono::steady_clock::now();
          const bool isCutDue = longSince && std::chrono::steady_clock::now() >= *longSince + kLongLogKept;
          // The rest is copied while no transaction is under way: the writer's next one then starts the log anew, and
          // cuts it back to its bound.
          m_inWritersTurn([&] {
            if (copy(*connection) == 0 && isCutDue && cutLog(*connection))
              longSince.reset();
          });
          break;
        }
      }
    } catch (const std::exception& exception) {
      VIRELO_LOG(warning) << "Fail to copy the database's log into its file : " << exception.what();
    }
  }
}

int CCheckpointer::copy(CSQLiteConnection& connection) {
  int pages = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied) !=
      SQLITE_OK) {
    VIRELO_LOG(warning) << "Fail to copy the database's log into its file : " << connection.errorMessage();
    return -1;
  }
  return pages - copied;
}

bool CCheckpointer::isLogLong() const {
  struct stat log {};
  return ::stat(m_log.c_str(), &log) == 0 && log.st_size > kLogBytesKept;
}

// A reader that still reads in the log keeps it whole: the cut is left for the next time then.
bool CCheckpointer::cutLog(CSQLiteConnection& connection) {
  sqlite3_busy_timeout(connection.handle(), 0);
  const int result =
      sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(connection.handle(), static_cast<int>(m_busyWait.count()));
  return result == SQLITE_OK;
}

}  // namespace database::sqlite
