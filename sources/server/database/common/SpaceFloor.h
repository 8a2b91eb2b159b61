#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace database::common {

/// How the log names a floor's disk ("the disk of <disk>"), what is refused below it and what resumes above it.
struct FloorTexts {
  const char* disk = "the database";
  const char* refused = "new values are refused";
  const char* resumed = "new values are stored";
};

/// The room of one file system that the writes its floors admitted hold until they are written. Every floor of the file
/// system counts it as taken, so that writes that run at once, whichever floor admitted them, each find the room that
/// they were admitted for. Any thread may call.
class CPromisedRoom {
public:
  /// The one that the floors of the file system that holds the folder, or its nearest folder that is made, share; a
  /// folder whose file system can't be told has one of its own.
  static std::shared_ptr<CPromisedRoom> ofFolder(const std::string& path);

  std::uint64_t bytes() const;

private:
  friend class CSpaceFloor;
  friend class CReservation;

  mutable std::mutex m_mutex;  // guards m_bytes, and makes a floor's check and its promise one step
  std::uint64_t m_bytes = 0;
};

class CSpaceFloor;

/// The room that a floor admitted a write for: taken for every floor of its file system, less what the write has
/// written, until the reservation ends. Used by one thread at a time; moved, not copied.
class CReservation {
public:
  CReservation() = default;
  CReservation(CReservation&& other) noexcept;
  CReservation& operator=(CReservation&& other) noexcept;
  ~CReservation();

  /// Of the bytes admitted, those that the write has put on the disk by now, where its free room counts them already.
  void written(std::uint64_t bytes);

  /// Throws as the floor does once the disk is below it, counting the other writes' room as taken but not this one's:
  /// for a write that gives up as it reaches the floor.
  void requireRoom() const;

private:
  friend class CSpaceFloor;
  CReservation(CSpaceFloor& floor, std::uint64_t bytes) : m_floor(&floor), m_admitted(bytes), m_held(bytes) {}
  void release();

  CSpaceFloor* m_floor = nullptr;  // which outlives the reservation
  std::uint64_t m_admitted = 0;
  std::uint64_t m_held = 0;
};

/// Keeps a floor of free room on a file system: below it every write that makes what is stored there grow is refused,
/// so that the removals and the purge that make room always find some. Writing resumes by itself once there is room
/// again. Any thread may call.
class CSpaceFloor {
public:
  /// Bytes available to the server.
  using FreeBytes = std::function<std::uint64_t()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// A floor of 0 refuses nothing. The free bytes less the promised room are those that the floor keeps; a floor
  /// without promised room shares it with no other.
  CSpaceFloor(std::uint64_t floorBytes, FreeBytes freeBytes, FloorTexts texts = {},
              std::shared_ptr<CPromisedRoom> promised = {}, Clock clock = std::chrono::steady_clock::now);

  /// The free bytes of the file system that holds the path; throws CDatabaseException if that can't be read.
  static FreeBytes ofFileSystem(std::string path);
  /// The same for a folder that may not be made yet: that of its nearest folder that is.
  static FreeBytes ofFolder(std::string path);

  /// Throws CDatabaseException with kNoRoom below the floor, for `values` that are then not stored. The first refusal
  /// is logged, then one line a minute counts those of the minute, and the return above the floor is logged with the
  /// count of the values refused meanwhile.
  void requireRoom(std::uint64_t values = 1);

  /// The same for a write of about that many bytes, which is refused, before it begins, when it would leave less than
  /// the floor; such a refusal is logged once a minute too. The room stays promised to the write for as long as the
  /// reservation lasts: drop it at once for a mere check.
  CReservation requireRoomFor(std::uint64_t bytes);

  std::uint64_t floorBytes() const { return m_floorBytes; }

private:
  friend class CReservation;

  /// The free bytes less the room promised but the `own` bytes.
  std::uint64_t freeBytes(std::uint64_t own = 0) const;
  void requireRoom(std::uint64_t values, std::uint64_t own);
  /// Counts the refusal, and logs the count when a line is due, unless this one has been logged already.
  [[noreturn]] void refuse(std::uint64_t free, std::uint64_t bytes, std::uint64_t values,
                           std::unique_lock<std::mutex>& lock, bool isLogged);

  const std::uint64_t m_floorBytes;
  const FreeBytes m_freeBytes;
  const FloorTexts m_texts;
  const std::shared_ptr<CPromisedRoom> m_promised;
  const Clock m_clock;

  std::mutex m_mutex;  // guards what follows, so that each change of state is logged once
  bool m_isRefusing = false;
  std::uint64_t m_refused = 0;          // values, since the floor was reached
  std::uint64_t m_refusedUnlogged = 0;  // refusals since the last line
  std::chrono::steady_clock::time_point m_nextLine{};
};

}  // namespace database::common
