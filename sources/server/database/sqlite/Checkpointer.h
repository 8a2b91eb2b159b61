#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace database::sqlite {

class CSQLiteConnection;

/// Copies the write-ahead log into the database file on a thread of its own, with a connection of its own, so that
/// commits wait little for that copy and its sync: the bulk is copied and synced beside the writer, and then the little
/// that was committed meanwhile in a turn of the writer's, after which the writer starts the log anew.
/// What a reader still needs of the log is left for the next time. Should a writer that never pauses outrun the copies,
/// it copies the log itself once it is about 40 MB long. A log that large values made long is cut after a while.
class CCheckpointer {
public:
  /// The length to which the log is cut when it starts anew. A shorter one is written over as it is: each cut and the
  /// growth after it cost the writer a wait.
  static constexpr long kLogBytesWhileBusy = 32 * 1024 * 1024;
  /// A log longer than this, all copied, is cut to nothing once it has been so for kLongLogKept, whether the writer
  /// goes on or has paused.
  static constexpr long kLogBytesKept = 8 * 1024 * 1024;

  using Turn = std::function<void(const std::function<void()>& work)>;

  /// The thread starts here and is joined by the destructor. `inWritersTurn` runs the work when no commit is under way.
  CCheckpointer(std::string file, std::chrono::milliseconds busyWait, Turn inWritersTurn);
  CCheckpointer(const CCheckpointer&) = delete;
  CCheckpointer& operator=(const CCheckpointer&) = delete;
  ~CCheckpointer();

  /// For the writer's connection, whose commits then tell this how long the log has grown, and no longer copy it
  /// themselves.
  void watch(sqlite3* writer);

private:
  static constexpr int kPagesBeforeACopy = 1000;
  /// What is left to copy in the writer's turn: the bulk goes beside it, again and again until only this is left.
  static constexpr int kPagesLeftForTheTurn = 256;
  static constexpr int kCopiesBesideTheWriter = 8;
  static constexpr int kPagesBeforeTheWriterCopies = 10'000;
  /// How long the log may stay longer than kLogBytesKept, all copied, before it is cut in a turn of the writer's.
  static constexpr std::chrono::seconds kLongLogKept{10};

  void run();
  /// Answers how many pages of the log are left to copy, or -1.
  int copy(CSQLiteConnection& connection);
  bool isLogLong() const;
  /// The log is copied to its end, and cut to nothing; answers whether it was.
  bool cutLog(CSQLiteConnection& connection);

  const std::string m_file;
  const std::string m_log;
  const std::chrono::milliseconds m_busyWait;
  const Turn m_inWritersTurn;

  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_wake;
  bool m_isDue = false;
  bool m_isStopping = false;

  std::thread m_thread;
};

}  // namespace database::sqlite
