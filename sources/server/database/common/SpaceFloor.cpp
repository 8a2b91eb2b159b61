#include "server/database/common/SpaceFloor.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "server/database/DatabaseException.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::common {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr auto kLinePeriod = std::chrono::minutes(1);

}  // namespace

CSpaceFloor::CSpaceFloor(std::uint64_t floorBytes, FreeBytes freeBytes, FloorTexts texts, Clock clock)
    : m_floorBytes(floorBytes), m_freeBytes(std::move(freeBytes)), m_texts(texts), m_clock(std::move(clock)) {}

CSpaceFloor::FreeBytes CSpaceFloor::ofFileSystem(std::string path) {
  return [path = std::move(path)] {
    struct statvfs fileSystem {};
    if (statvfs(path.c_str(), &fileSystem) != 0)
      throw CDatabaseException(shared::concat("Can't read the free space of ", path, " : ", std::strerror(errno)));
    return static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
  };
}

CSpaceFloor::FreeBytes CSpaceFloor::ofFolder(std::string path) {
  return [path = boost::filesystem::absolute(path)] {
    auto existing = path;
    boost::system::error_code error;
    while (existing.has_parent_path() && !boost::filesystem::is_directory(existing, error))
      existing = existing.parent_path();
    return ofFileSystem(existing.string())();
  };
}

void CSpaceFloor::requireRoom(std::uint64_t values) {
  if (m_floorBytes == 0)
    return;
  const auto free = m_freeBytes();
  const bool isBelow = free < m_floorBytes;
  std::unique_lock lock(m_mutex);
  if (isBelow != m_isRefusing) {
    m_isRefusing = isBelow;
    if (!isBelow) {
      VIRELO_LOG(information) << "The disk of " << m_texts.disk << " has room again : " << m_texts.resumed << ", "
                              << std::exchange(m_refused, 0) << " were refused";
      return;
    }
    VIRELO_LOG(error) << "The disk of " << m_texts.disk << " has " << free / kMiB << " MiB free, less than the "
                      << m_floorBytes / kMiB << " MiB kept free : " << m_texts.refused << " until there is room";
    m_nextLine = m_clock() + kLinePeriod;
    m_refusedUnlogged = 0;
    refuse(free, 0, values, lock, /*isLogged*/ true);
  }
  if (isBelow)
    refuse(free, 0, values, lock, /*isLogged*/ false);
}

void CSpaceFloor::requireRoomFor(std::uint64_t bytes) {
  requireRoom();
  if (m_floorBytes == 0)
    return;
  const auto free = m_freeBytes();
  if (free >= m_floorBytes && free - m_floorBytes >= bytes)
    return;
  std::unique_lock lock(m_mutex);
  refuse(free, bytes, 0, lock, /*isLogged*/ false);
}

// Between the lines, the refusals are counted; each line tells those since the last.
void CSpaceFloor::refuse(std::uint64_t free, std::uint64_t bytes, std::uint64_t values,
                         std::unique_lock<std::mutex>& lock, bool isLogged) {
  m_refused += values;
  if (!isLogged) {
    ++m_refusedUnlogged;
    if (const auto now = m_clock(); now >= m_nextLine) {
      VIRELO_LOG(error) << "The disk of " << m_texts.disk << " has " << free / kMiB << " MiB free, with "
                        << m_floorBytes / kMiB << " MiB kept free : " << std::exchange(m_refusedUnlogged, 0)
                        << " writes refused in the last minute";
      m_nextLine = now + kLinePeriod;
    }
  }
  lock.unlock();
  if (free >= m_floorBytes)
    throw CDatabaseException(
        shared::concat("Not enough free space on the disk of ", m_texts.disk, " : ", free / kMiB, " MiB, and ",
                       bytes / kMiB, " MiB more would leave less than the ", m_floorBytes / kMiB, " MiB kept free"),
        CDatabaseException::kNoRoom);
  throw CDatabaseException(shared::concat("Not enough free space on the disk of ", m_texts.disk, " : ", free / kMiB,
                                          " MiB, less than the ", m_floorBytes / kMiB, " MiB kept free"),
                           CDatabaseException::kNoRoom);
}

}  // namespace database::common
