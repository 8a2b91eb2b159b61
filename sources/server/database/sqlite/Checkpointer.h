#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct sqlite3;

namespace shared {
class CFileDescriptor;
}

namespace database::sqlite {

class CSQLiteConnection;

/// Copies the WAL into the database file on a thread of its own, with a connection of its own, so that commits wait
/// little for that copy and its sync: the bulk is copied and synced beside the writer, and then the little that was
/// committed meanwhile in a turn of the writer's, after which the writer starts the WAL anew.
/// What a reader still needs of the WAL is left for the next time. Should a writer that never pauses outrun the copies,
/// it copies the WAL itself once it is about 40 MB long, after the copy under way: SQLite lets one copy run at a time,
/// and the WAL starts anew only after a copy to its end. A WAL that large values made long is cut after a while.
///
/// Besides the commits that ask for a copy, the thread looks at the WAL every `watchPeriod`: a long WAL is copied and
/// cut though nothing is committed, as when every value is refused below the floor of free room, once no reader keeps
/// it. A WAL that a reader keeps from being copied is told of in the log as it passes kWalBytesTold and each doubling.
class CCheckpointer {
public:
  /// The length to which the WAL is cut when it starts anew. A shorter one is written over as it is: each cut and the
  /// growth after it cost the writer a wait.
  static constexpr long kWalBytesWhileBusy = 32 * 1024 * 1024;
  /// A WAL longer than this, all copied, is cut to nothing once it has been so for kLongWalKept, whether the writer
  /// goes on or has paused.
  static constexpr long kWalBytesKept = 8 * 1024 * 1024;
  static constexpr long kWalBytesTold = 64 * 1024 * 1024;

  using Turn = std::function<void(const std::function<void()>& work)>;

  /// The thread starts here and is joined by the destructor. `inWritersTurn` runs the work when no commit is under way.
  CCheckpointer(std::string file, std::chrono::milliseconds busyWait, Turn inWritersTurn,
                std::chrono::milliseconds watchPeriod = std::chrono::seconds(1));
  CCheckpointer(const CCheckpointer&) = delete;
  CCheckpointer& operator=(const CCheckpointer&) = delete;
  ~CCheckpointer();

  /// For the writer's connection, whose commits then tell this how long the WAL has grown, and no longer copy it
  /// themselves.
  void watch(sqlite3* writer);

private:
  static constexpr int kPagesBeforeACopy = 1000;
  /// What is left to copy in the writer's turn: the bulk goes beside it, again and again until only this is left.
  static constexpr int kPagesLeftForTheTurn = 256;
  static constexpr int kCopiesBesideTheWriter = 8;
  static constexpr int kPagesBeforeTheWriterCopies = 10'000;
  /// How long the WAL may stay longer than kWalBytesKept, all copied, before it is cut in a turn of the writer's.
  static constexpr std::chrono::seconds kLongWalKept{10};

  /// Since when the WAL has been longer than kWalBytesKept, all copied.
  using LongSince = std::optional<std::chrono::steady_clock::time_point>;

  void run();
  /// Copies the WAL beside the writer, and the rest in the writer's turn, where it may cut it; answers how many pages
  /// were left that a reader still needs, or -1.
  int copyAll(CSQLiteConnection& connection, const shared::CFileDescriptor& file, LongSince& longSince);
  /// Answers how many pages of the WAL are left to copy, or -1.
  int copy(CSQLiteConnection& connection);
  long walBytes() const;
  /// The WAL is copied to its end, and cut to nothing; answers whether it was.
  bool cutWal(CSQLiteConnection& connection);
  /// Tells of a WAL that a reader keeps growing, as it passes `toTell`, which then doubles.
  void tellOfAKeptWal(long bytes, long& toTell) const;

  const std::string m_file;
  const std::string m_wal;
  const std::chrono::milliseconds m_busyWait;
  const Turn m_inWritersTurn;
  const std::chrono::milliseconds m_watchPeriod;

  /// Held through each copy of the thread's, so that the writer's own waits for it rather than finding it under way.
  std::mutex m_copying;

  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_wake;
  bool m_isDue = false;
  bool m_isStopping = false;

  std::thread m_thread;
};

}  // namespace database::sqlite
