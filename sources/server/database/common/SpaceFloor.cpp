#include "server/database/common/SpaceFloor.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "server/database/DatabaseException.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::common {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

CSpaceFloor::CSpaceFloor(std::uint64_t floorBytes, FreeBytes freeBytes)
    : m_floorBytes(floorBytes), m_freeBytes(std::move(freeBytes)) {}

CSpaceFloor::FreeBytes CSpaceFloor::ofFileSystem(std::string path) {
  return [path = std::move(path)] {
    struct statvfs fileSystem {};
    if (statvfs(path.c_str(), &fileSystem) != 0)
      throw CDatabaseException(shared::concat("Can't read the free space of ", path, " : ", std::strerror(errno)));
    return static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
  };
}

void CSpaceFloor::requireRoom(std::uint64_t values) {
  if (m_floorBytes == 0)
    return;
  const auto free = m_freeBytes();
  const bool isBelow = free < m_floorBytes;
  const std::lock_guard lock(m_mutex);
  if (isBelow != m_isRefusing) {
    m_isRefusing = isBelow;
    if (isBelow)
      VIRELO_LOG(error) << "The disk of the database has " << free / kMiB << " MiB free, less than the "
                        << m_floorBytes / kMiB << " MiB kept free : new values are refused until there is room";
    else
      VIRELO_LOG(information) << "The disk of the database has room again : new values are stored, "
                              << std::exchange(m_refused, 0) << " were refused";
  }
  if (!isBelow)
    return;
  m_refused += values;
  throw CDatabaseException(shared::concat("Not enough free space on the disk of the database : ", free / kMiB,
                                          " MiB, less than the ", m_floorBytes / kMiB, " MiB kept free"),
                           CDatabaseException::kNoRoom);
}

}  // namespace database::common
