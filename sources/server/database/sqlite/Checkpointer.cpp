#include "server/database/sqlite/Checkpointer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "server/database/sqlite/SQLiteConnection.h"
#include "shared/FileDescriptor.h"
#include "shared/Log.h"

namespace database::sqlite {

CCheckpointer::CCheckpointer(std::string file, std::chrono::milliseconds busyWait, Turn inWritersTurn,
                             std::chrono::milliseconds watchPeriod)
    : m_file(std::move(file)),
      m_wal(m_file + "-wal"),
      m_busyWait(busyWait),
      m_inWritersTurn(std::move(inWritersTurn)),
      m_watchPeriod(watchPeriod),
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
        // The thread has fallen behind a writer that never pauses: the WAL's bound matters more than this commit.
        if (pages >= kPagesBeforeTheWriterCopies) {
          const std::lock_guard copying(static_cast<CCheckpointer*>(self)->m_copying);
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
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<CSQLiteConnection> connection;
  shared::CFileDescriptor file;
  LongSince longSince;
  long toTell = kWalBytesTold;
  for (;;) {
    bool isDue = false;
    {
      std::unique_lock guard(m_mutex);
      // After a cut that a reader kept from happening, or a copy that did not end, the next try is as far away again.
      if (longSince && Clock::now() >= *longSince + kLongWalKept)
        longSince = Clock::now();
      auto wakeAt = Clock::now() + m_watchPeriod;
      if (longSince)
        wakeAt = std::min(wakeAt, *longSince + kLongWalKept);
      m_wake.wait_until(guard, wakeAt, [this] { return m_isDue || m_isStopping; });
      if (m_isStopping)
        return;
      isDue = std::exchange(m_isDue, false);
    }
    const long bytes = walBytes();
    if (bytes < kWalBytesTold)
      toTell = kWalBytesTold;
    const bool isCutDue = longSince && Clock::now() >= *longSince + kLongWalKept;
    // Commits ask for the copies while they go on; a look copies what no commit will ask for.
    const bool isLookDue = (bytes > kWalBytesKept && !longSince) || bytes >= toTell;
    if (!isDue && !isCutDue && !isLookDue)
      continue;
    try {
      if (!connection) {
        file = shared::CFileDescriptor(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
        connection = std::make_unique<CSQLiteConnection>(m_file);
        sqlite3_busy_timeout(connection->handle(), static_cast<int>(m_busyWait.count()));
        // A connection knows of the WAL only once it has read the file.
        sqlite3_exec(connection->handle(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
      }
      const int kept = copyAll(*connection, file, longSince);
      if (kept > 0 && bytes >= toTell)
        tellOfAKeptWal(bytes, toTell);
    } catch (const std::exception& exception) {
      VIRELO_LOG(warning) << "Fail to copy the database's WAL into its file : " << exception.what();
    }
  }
}

int CCheckpointer::copyAll(CSQLiteConnection& connection, const shared::CFileDescriptor& file, LongSince& longSince) {
  using Clock = std::chrono::steady_clock;
  int left = -1;
  for (int attempt = 0; attempt < kCopiesBesideTheWriter; ++attempt) {
    left = copy(connection);
    if (left < 0)
      break;
    if (left > kPagesLeftForTheTurn)
      continue;
    // A copy that did not reach the WAL's end left its pages unsynced; synced here, they keep no one waiting.
    if (left > 0 && file.isOpen())
      ::fdatasync(file.get());
    if (walBytes() <= kWalBytesKept)
      longSince.reset();
    else if (!longSince)
      longSince = Clock::now();
    const bool isCutDue = longSince && Clock::now() >= *longSince + kLongWalKept;
    // The rest is copied while no transaction is under way: the writer's next one then starts the WAL anew, and cuts
    // it back to its bound.
    m_inWritersTurn([&] {
      left = copy(connection);
      if (left == 0 && isCutDue && cutWal(connection))
        longSince.reset();
    });
    break;
  }
  return left;
}

int CCheckpointer::copy(CSQLiteConnection& connection) {
  const std::lock_guard copying(m_copying);
  int pages = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied) !=
      SQLITE_OK) {
    VIRELO_LOG(warning) << "Fail to copy the database's WAL into its file : " << connection.errorMessage();
    return -1;
  }
  return pages - copied;
}

long CCheckpointer::walBytes() const {
  struct stat wal {};
  return ::stat(m_wal.c_str(), &wal) == 0 ? static_cast<long>(wal.st_size) : 0;
}

// A reader that still reads in the WAL keeps it whole: the cut is left for the next time then.
bool CCheckpointer::cutWal(CSQLiteConnection& connection) {
  const std::lock_guard copying(m_copying);
  sqlite3_busy_timeout(connection.handle(), 0);
  const int result =
      sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(connection.handle(), static_cast<int>(m_busyWait.count()));
  return result == SQLITE_OK;
}

void CCheckpointer::tellOfAKeptWal(long bytes, long& toTell) const {
  constexpr long kMiB = 1024 * 1024;
  VIRELO_LOG(warning) << "The WAL of the database, " << m_wal << ", has grown to " << bytes / kMiB
                      << " MiB : a reader keeps it from being copied into the database file and cut, and while it "
                         "reads, the WAL grows with each value stored, until the disk is down to the floor of free "
                         "room";
  while (toTell <= bytes)
    toTell *= 2;
}

}  // namespace database::sqlite
