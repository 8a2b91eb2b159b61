#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shared/NamedThread.h"

struct sqlite3;

namespace shared {
class CFileDescriptor;
}

namespace database::sqlite {

class CSQLiteConnection;

/// The bytes of the WAL that no copy has copied into the file yet, which a copy may add to the file: as the writer's
/// commits and the copies tell them, for a floor of free room to count as taken. After a copy to the WAL's end it
/// counts nothing more until the next commit, and then that commit's frames, or all those of a WAL that a reader kept
/// from starting anew; a copy that saw fewer frames than the last commit left changes nothing. Any thread may call.
class CWalToCopy {
public:
  std::uint64_t bytes() const;

  /// By the writer's connection: the frames of the WAL once a commit has added its own.
  void committed(long frames, long pageBytes);
  /// By a copy: the frames of the WAL and those of them copied.
  void copied(long frames, long copiedFrames);

private:
  mutable std::mutex m_mutex;  // guards what follows
  long m_frames = 0;
  long m_copied = 0;
  long m_pageBytes = 4096;
};

/// The free bytes that `freeBytes` tells, less those that the WAL has yet to copy into the file, so that a floor of
/// free room counts them as taken.
std::function<std::uint64_t()> freeBesideTheWal(std::function<std::uint64_t()> freeBytes,
                                                std::shared_ptr<const CWalToCopy> toCopy);

/// Copies the WAL into the database file on a thread of its own, with a connection of its own, so that commits wait
/// little for that copy and its sync: the bulk is copied and synced beside the writer, and then the little that was
/// committed meanwhile in a turn of the writer's, after which the writer starts the WAL anew.
/// What a reader still needs of the WAL is left for the next time. Should a writer that never pauses outrun the copies,
/// it copies the WAL itself once it is past writerCopiesAt(), after the copy under way: SQLite lets one copy run at a
/// time, and the WAL starts anew only after a copy to its end. A WAL that large values made long is cut after a while.
///
/// Besides the commits that ask for a copy, the thread looks at the WAL every `watchPeriod`: a long WAL is copied and
/// cut though nothing is committed, as when every value is refused below the floor of free room, once no reader keeps
/// it. A WAL that a reader keeps from being copied is told of in the log as it passes toldAt() and each doubling.
class CCheckpointer {
public:
  /// The two settings from which every size and time of the checkpointer's follows.
  struct Settings {
    /// The length to which the WAL is cut when it starts anew. A shorter one is written over as it is: each cut and
    /// the growth after it cost the writer a wait.
    long walBytes = 32 * 1024 * 1024;
    /// Between two looks at the WAL's length.
    std::chrono::milliseconds watchPeriod{1'000};

    /// Past it, a commit asks the thread for a copy.
    long copyAskedAt() const { return walBytes / 8; }
    /// What is left to copy in the writer's turn: the bulk goes beside it, again and again until only this is left.
    long leftForTheTurn() const { return walBytes / 32; }
    /// Past it, the writer copies the WAL itself: the thread has fallen behind a writer that never pauses.
    long writerCopiesAt() const { return walBytes + walBytes / 4; }
    /// A WAL longer than this, all copied, is cut to nothing once it has been so for longKept(), whether the writer
    /// goes on or has paused.
    long keptAt() const { return walBytes / 4; }
    std::chrono::milliseconds longKept() const { return watchPeriod * 10; }
    /// A WAL that a reader keeps is told of as it passes this, and each doubling of it.
    long toldAt() const { return walBytes * 2; }
  };

  using Turn = std::function<void(const std::function<void()>& work)>;

  /// The thread starts here and is joined by the destructor. `inWritersTurn` runs the work when no commit is under way.
  /// The commits and the copies tell `toCopy` what they add to the WAL and copy of it.
  CCheckpointer(std::string file, std::chrono::milliseconds busyWait, Turn inWritersTurn, const Settings& settings,
                std::shared_ptr<CWalToCopy> toCopy = std::make_shared<CWalToCopy>());
  CCheckpointer(const CCheckpointer&) = delete;
  CCheckpointer& operator=(const CCheckpointer&) = delete;
  ~CCheckpointer();

  /// For the writer's connection, whose commits then tell this how long the WAL has grown, and no longer copy it
  /// themselves. A commit that finds the WAL past writerCopiesAt() waits, in the writer's turn, for the thread's copy
  /// under way beside it: the lock order is the writer's turn, then m_copying.
  void watch(sqlite3* writer);

private:
  static constexpr int kCopiesBesideTheWriter = 8;

  /// When the thread looks, copies and cuts, all of it; the thread's alone.
  class CTiming {
  public:
    explicit CTiming(const Settings& settings) : m_settings(settings), m_toTell(settings.toldAt()) {}

    /// The next look; after a cut that a reader kept from happening, or a copy that did not end, the next try at a
    /// cut is as far away again.
    std::chrono::steady_clock::time_point nextLook(std::chrono::steady_clock::time_point now);
    /// Whether the WAL of that length is to be copied now; commits ask for the copies while they go on, and a look
    /// copies what no commit will ask for.
    bool isCopyDue(bool isAsked, long walBytes, std::chrono::steady_clock::time_point now);
    /// Once all but the rest of the WAL is copied: whether the writer's turn cuts it.
    bool isCutDue(long walBytes, std::chrono::steady_clock::time_point now);
    void cut() { m_longSince.reset(); }
    /// Whether a WAL that a reader keeps from being copied is to be told of at that length.
    bool isToTell(long walBytes);

  private:
    bool isLongEnough(std::chrono::steady_clock::time_point now) const;

    const Settings m_settings;
    /// Since when the WAL has been longer than keptAt(), all copied.
    std::optional<std::chrono::steady_clock::time_point> m_longSince;
    long m_toTell;
  };

  void run(const shared::CStopRequest& stop);
  /// Copies the WAL beside the writer, and the rest in the writer's turn, where it may cut it; answers how many bytes
  /// were left that a reader still needs, or -1.
  long copyAll(CSQLiteConnection& connection, const shared::CFileDescriptor& file, CTiming& timing);
  /// Answers how many bytes of the WAL are left to copy, or -1.
  long copy(CSQLiteConnection& connection);
  long walBytes() const;
  /// The WAL is copied to its end, and cut to nothing; answers whether it was.
  bool cutWal(CSQLiteConnection& connection);
  void tellOfAKeptWal(long bytes) const;

  const std::string m_file;
  const std::string m_wal;
  const std::chrono::milliseconds m_busyWait;
  const Turn m_inWritersTurn;
  const Settings m_settings;
  std::atomic<long> m_pageBytes{4096};  // of the file, as the writer's connection and the thread's read it
  const std::shared_ptr<CWalToCopy> m_toCopy;

  /// Held through each copy of the thread's, so that the writer's own waits for it rather than finding it under way.
  std::mutex m_copying;

  std::mutex m_mutex;  // guards m_isDue
  std::condition_variable m_wake;
  bool m_isDue = false;

  shared::CNamedThread m_thread;  // last, so that it ends before what it uses goes
};

}  // namespace database::sqlite
