#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace database::common {

/// How the log names a floor's disk ("the disk of <disk>"), what is refused below it and what resumes above it.
struct FloorTexts {
  const char* disk = "the database";
  const char* refused = "new values are refused";
  const char* resumed = "new values are stored";
};

/// Keeps a floor of free room on a file system: below it every write that makes what is stored there grow is refused,
/// so that the removals and the purge that make room always find some. Writing resumes by itself once there is room
/// again. Any thread may call.
class CSpaceFloor {
public:
  /// Bytes available to the server.
  using FreeBytes = std::function<std::uint64_t()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// A floor of 0 refuses nothing.
  CSpaceFloor(std::uint64_t floorBytes, FreeBytes freeBytes, FloorTexts texts = {},
              Clock clock = std::chrono::steady_clock::now);

  /// The free bytes of the file system that holds the path; throws CDatabaseException if that can't be read.
  static FreeBytes ofFileSystem(std::string path);
  /// The same for a folder that may not be made yet: that of its nearest folder that is.
  static FreeBytes ofFolder(std::string path);

  /// Throws CDatabaseException with kNoRoom below the floor, for `values` that are then not stored. The first refusal
  /// is logged, then one line a minute counts those of the minute, and the return above the floor is logged with the
  /// count of the values refused meanwhile.
  void requireRoom(std::uint64_t values = 1);

  /// The same for a write of about that many bytes, which is refused, before it begins, when it would leave less than
  /// the floor; such a refusal is logged once a minute too.
  void requireRoomFor(std::uint64_t bytes);

  std::uint64_t floorBytes() const { return m_floorBytes; }

private:
  /// Counts the refusal, and logs the count when a line is due, unless this one has been logged already.
  [[noreturn]] void refuse(std::uint64_t free, std::uint64_t bytes, std::uint64_t values,
                           std::unique_lock<std::mutex>& lock, bool isLogged);

  const std::uint64_t m_floorBytes;
  const FreeBytes m_freeBytes;
  const FloorTexts m_texts;
  const Clock m_clock;

  std::mutex m_mutex;  // guards what follows, so that each change of state is logged once
  bool m_isRefusing = false;
  std::uint64_t m_refused = 0;          // values, since the floor was reached
  std::uint64_t m_refusedUnlogged = 0;  // refusals since the last line
  std::chrono::steady_clock::time_point m_nextLine{};
};

}  // namespace database::common
