#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace database::common {

/// Keeps a floor of free room on the database's file system: below it new values are refused, so that the removals
/// and the purge that make room always find some. Storing resumes by itself once there is room again. Any thread may
/// call.
class CSpaceFloor {
public:
  /// Bytes available to the server.
  using FreeBytes = std::function<std::uint64_t()>;

  /// A floor of 0 refuses nothing.
  CSpaceFloor(std::uint64_t floorBytes, FreeBytes freeBytes);

  /// The free bytes of the file system that holds the path; throws CDatabaseException if that can't be read.
  static FreeBytes ofFileSystem(std::string path);

  /// Throws CDatabaseException with kNoRoom below the floor, for `values` that are then not stored. The first refusal
  /// is logged, and so is the return above the floor, with the count of the values refused meanwhile.
  void requireRoom(std::uint64_t values = 1);

private:
  const std::uint64_t m_floorBytes;
  const FreeBytes m_freeBytes;

  std::mutex m_mutex;  // guards what follows, so that each change of state is logged once
  bool m_isRefusing = false;
  std::uint64_t m_refused = 0;  // values, since the floor was reached
};

}  // namespace database::common
