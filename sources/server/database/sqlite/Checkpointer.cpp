#include "server/database/sqlite/Checkpointer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <sqlite3.h>

#include "server/database/DatabaseException.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "server/logging/RefusalLog.h"
#include "shared/FileDescriptor.h"
#include "shared/Log.h"

namespace database::sqlite {
namespace {

// On a full disk every commit asks for a copy, and each fails alike: those get one line a minute.
void logFailedCopy(const std::string& reason) {
  if (reason.find(CDatabaseException::kFullDisk) != std::string::npos)
    VIRELO_LOG_REFUSAL("the database", "copies of the WAL that found the disk full")
        << "Fail to copy the database's WAL into its file : " << reason;
  else
    VIRELO_LOG(warning) << "Fail to copy the database's WAL into its file : " << reason;
}

using Clock = std::chrono::steady_clock;

long pageBytesOf(sqlite3* connection) {
  long bytes = 0;
  sqlite3_exec(
      connection, "PRAGMA page_size",
      [](void* size, int, char** values, char**) {
        *static_cast<long*>(size) = values[0] ? std::atol(values[0]) : 0;
        return SQLITE_OK;
      },
      &bytes, nullptr);
  return bytes;
}

// Each frame of the WAL is a page and its header.
constexpr std::uint64_t kFrameHeader = 24;

}  // namespace

std::uint64_t CWalToCopy::bytes() const {
  const std::lock_guard guard(m_mutex);
  const long left = m_frames - m_copied;
  return left > 0 ? static_cast<std::uint64_t>(left) * (static_cast<std::uint64_t>(m_pageBytes) + kFrameHeader) : 0;
}

// A WAL starts anew only once it is all copied, after which nothing is counted as copied.
void CWalToCopy::committed(long frames, long pageBytes) {
  const std::lock_guard guard(m_mutex);
  m_pageBytes = pageBytes;
  if (frames < m_copied)
    m_copied = 0;
  m_frames = frames;
}

void CWalToCopy::copied(long frames, long copiedFrames) {
  if (frames < 0)  // the copy did not run
    return;
  const std::lock_guard guard(m_mutex);
  // A copy that began before the last commit tells of a shorter WAL than there is now: taken as it is, it would count
  // that commit's frames as copied. They stay counted until a copy that has seen them.
  if (frames < m_frames)
    return;
  const bool isAll = copiedFrames >= frames;
  m_copied = isAll ? 0 : copiedFrames;
  m_frames = isAll ? 0 : frames;
}

Clock::time_point CCheckpointer::CTiming::nextLook(Clock::time_point now) {
  if (isLongEnough(now))
    m_longSince = now;
  auto at = now + m_settings.watchPeriod;
  if (m_longSince)
    at = std::min(at, *m_longSince + m_settings.longKept());
  return at;
}

bool CCheckpointer::CTiming::isCopyDue(bool isAsked, long walBytes, Clock::time_point now) {
  if (walBytes < m_settings.toldAt())
    m_toTell = m_settings.toldAt();
  const bool isLookDue = (walBytes > m_settings.keptAt() && !m_longSince) || walBytes >= m_toTell;
  return isAsked || isLookDue || isLongEnough(now);
}

bool CCheckpointer::CTiming::isCutDue(long walBytes, Clock::time_point now) {
  if (walBytes <= m_settings.keptAt())
    m_longSince.reset();
  else if (!m_longSince)
    m_longSince = now;
  return isLongEnough(now);
}

bool CCheckpointer::CTiming::isToTell(long walBytes) {
  if (walBytes < m_toTell)
    return false;
  while (m_toTell <= walBytes)
    m_toTell *= 2;
  return true;
}

bool CCheckpointer::CTiming::isLongEnough(Clock::time_point now) const {
  return m_longSince && now >= *m_longSince + m_settings.longKept();
}

std::function<std::uint64_t()> freeBesideTheWal(std::function<std::uint64_t()> freeBytes,
                                                std::shared_ptr<const CWalToCopy> toCopy) {
  return [freeBytes = std::move(freeBytes), toCopy = std::move(toCopy)] {
    const auto free = freeBytes();
    const auto taken = toCopy->bytes();
    return free > taken ? free - taken : 0;
  };
}

CCheckpointer::CCheckpointer(std::string file, std::chrono::milliseconds busyWait, Turn inWritersTurn,
                             const Settings& settings, std::shared_ptr<CWalToCopy> toCopy)
    : m_file(std::move(file)),
      m_wal(m_file + "-wal"),
      m_busyWait(busyWait),
      m_inWritersTurn(std::move(inWritersTurn)),
      m_settings(settings),
      m_toCopy(std::move(toCopy)),
      m_thread(
          "SQLite WAL", [this](const shared::CStopRequest& stop) { run(stop); },
          [this] {
            const std::lock_guard guard(m_mutex);
            m_wake.notify_one();
          }) {}

CCheckpointer::~CCheckpointer() = default;

void CCheckpointer::watch(sqlite3* writer) {
  if (const long bytes = pageBytesOf(writer); bytes > 0)
    m_pageBytes = bytes;
  sqlite3_wal_hook(
      writer,
      [](void* self, sqlite3* connection, const char*, int pages) {
        auto& checkpointer = *static_cast<CCheckpointer*>(self);
        const long bytes = pages * checkpointer.m_pageBytes;
        checkpointer.m_toCopy->committed(pages, checkpointer.m_pageBytes);
        // The thread has fallen behind a writer that never pauses: the WAL's bound matters more than this commit.
        if (bytes >= checkpointer.m_settings.writerCopiesAt()) {
          const std::lock_guard copying(checkpointer.m_copying);
          int frames = 0;
          int copied = 0;
          if (sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) == SQLITE_OK)
            checkpointer.m_toCopy->copied(frames, copied);
          return SQLITE_OK;
        }
        if (bytes >= checkpointer.m_settings.copyAskedAt()) {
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

void CCheckpointer::run(const shared::CStopRequest& stop) {
  std::unique_ptr<CSQLiteConnection> connection;
  shared::CFileDescriptor file;
  CTiming timing(m_settings);
  for (;;) {
    bool isAsked = false;
    {
      std::unique_lock guard(m_mutex);
      m_wake.wait_until(guard, timing.nextLook(Clock::now()), [&] { return m_isDue || stop.isRequested(); });
      if (stop.isRequested())
        return;
      isAsked = std::exchange(m_isDue, false);
    }
    const long bytes = walBytes();
    if (!timing.isCopyDue(isAsked, bytes, Clock::now()))
      continue;
    try {
      if (!connection) {
        file = shared::CFileDescriptor(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
        connection = std::make_unique<CSQLiteConnection>(m_file);
        sqlite3_busy_timeout(connection->handle(), static_cast<int>(m_busyWait.count()));
        // A connection knows of the WAL only once it has read the file.
        sqlite3_exec(connection->handle(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
        if (const long pageBytes = pageBytesOf(connection->handle()); pageBytes > 0)
          m_pageBytes = pageBytes;
      }
      const long kept = copyAll(*connection, file, timing);
      if (kept > 0 && timing.isToTell(bytes))
        tellOfAKeptWal(bytes);
    } catch (const std::exception& exception) {
      logFailedCopy(exception.what());
    }
  }
}

long CCheckpointer::copyAll(CSQLiteConnection& connection, const shared::CFileDescriptor& file, CTiming& timing) {
  long left = -1;
  for (int attempt = 0; attempt < kCopiesBesideTheWriter; ++attempt) {
    left = copy(connection);
    if (left < 0)
      break;
    if (left > m_settings.leftForTheTurn())
      continue;
    // A copy that did not reach the WAL's end left its pages unsynced; synced here, they keep no one waiting.
    if (left > 0 && file.isOpen())
      ::fdatasync(file.get());
    const bool isCutDue = timing.isCutDue(walBytes(), Clock::now());
    // The rest is copied while no transaction is under way: the writer's next one then starts the WAL anew, and cuts
    // it back to its bound.
    m_inWritersTurn([&] {
      left = copy(connection);
      if (left == 0 && isCutDue && cutWal(connection))
        timing.cut();
    });
    break;
  }
  return left;
}

long CCheckpointer::copy(CSQLiteConnection& connection) {
  const std::lock_guard copying(m_copying);
  int pages = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied) !=
      SQLITE_OK) {
    logFailedCopy(connection.errorMessage());
    return -1;
  }
  m_toCopy->copied(pages, copied);
  return (pages - copied) * m_pageBytes;
}

long CCheckpointer::walBytes() const {
  struct stat wal {};
  return ::stat(m_wal.c_str(), &wal) == 0 ? static_cast<long>(wal.st_size) : 0;
}

// A reader that still reads in the WAL keeps it whole: the cut is left for the next time then.
bool CCheckpointer::cutWal(CSQLiteConnection& connection) {
  const std::lock_guard copying(m_copying);
  sqlite3_busy_timeout(connection.handle(), 0);
  int pages = 0;
  int copied = 0;
  const int result =
      sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &pages, &copied);
  if (result == SQLITE_OK)
    m_toCopy->copied(pages, copied);
  sqlite3_busy_timeout(connection.handle(), static_cast<int>(m_busyWait.count()));
  return result == SQLITE_OK;
}

void CCheckpointer::tellOfAKeptWal(long bytes) const {
  constexpr long kMiB = 1024 * 1024;
  VIRELO_LOG(warning) << "The WAL of the database, " << m_wal << ", has grown to " << bytes / kMiB
                      << " MiB : a reader keeps it from being copied into the database file and cut, and while it "
                         "reads, the WAL grows with each value stored, until the disk is down to the floor of free "
                         "room";
}

}  // namespace database::sqlite
