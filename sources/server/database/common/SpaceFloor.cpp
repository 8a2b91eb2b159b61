/*
 * Refuses writes when a disk's free space is below a floor or would fall below it. A CSpaceFloor
 * measures the free bytes, takes off what other writes have been promised, and throws kNoRoom if
 * too little is left. The promises are summed in a CPromisedRoom that floors of one file system
 * can share. requireRoomFor() returns a CReservation that holds its promise, shrinks it as
 * written() reports progress, and gives back the rest when destroyed; it points to its floor,
 * which must outlive it.
 */
#include "server/database/common/SpaceFloor.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <map>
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

std::shared_ptr<CPromisedRoom> CPromisedRoom::ofFolder(const std::string& path) {
  auto existing = boost::filesystem::absolute(path);
  boost::system::error_code error;
  // Climbs to the nearest folder that exists, as the path may not have been created yet: for
  // /data/a/b with only /data present, it stops at /data.
  while (existing.has_parent_path() && !boost::filesystem::is_directory(existing, error))
    existing = existing.parent_path();
  struct stat status {};
  // Without a device number there is nothing to share by, so the caller gets a room of its own.
  if (::stat(existing.c_str(), &status) != 0)
    return std::make_shared<CPromisedRoom>();
  static std::mutex mutex;  // guards the map
  // Weak pointers let a room go with its last user; its entry stays and is filled anew on the next
  // call.
  static std::map<dev_t, std::weak_ptr<CPromisedRoom>> byFileSystem;
  const std::lock_guard lock(mutex);
  auto& known = byFileSystem[status.st_dev];
  auto room = known.lock();
  if (!room) {
    room = std::make_shared<CPromisedRoom>();
    known = room;
  }
  return room;
}

std::uint64_t CPromisedRoom::bytes() const {
  const std::lock_guard lock(m_mutex);
  return m_bytes;
}

// Clearing the other's floor turns its release() into a no-op, so the promise is given back just
// once.
CReservation::CReservation(CReservation&& other) noexcept
    : m_floor(std::exchange(other.m_floor, nullptr)), m_admitted(other.m_admitted), m_held(other.m_held) {}

CReservation& CReservation::operator=(CReservation&& other) noexcept {
  if (this != &other) {
    release();
    m_floor = std::exchange(other.m_floor, nullptr);
    m_admitted = other.m_admitted;
    m_held = other.m_held;
  }
  return *this;
}

CReservation::~CReservation() {
  release();
}

void CReservation::written(std::uint64_t bytes) {
  if (!m_floor)
    return;
  // `bytes` is the total written so far, not an increment: of 100 admitted, written(30) leaves 70
  // held, written(80) leaves 20, and anything over 100 leaves 0.
  const auto held = m_admitted - std::min(bytes, m_admitted);
  auto& room = *m_floor->m_promised;
  const std::lock_guard lock(room.m_mutex);
  // The sum includes `m_held`, so subtracting first cannot wrap below zero.
  room.m_bytes = room.m_bytes - m_held + held;
  m_held = held;
}

void CReservation::requireRoom() const {
  // Passes its own promise along so that the write does not count against itself.
  if (m_floor)
    m_floor->requireRoom(1, m_held);
}

void CReservation::release() {
  if (!m_floor)
    return;
  auto& room = *m_floor->m_promised;
  const std::lock_guard lock(room.m_mutex);
  room.m_bytes -= m_held;
  // Marks the promise as given back; a second release() does nothing.
  m_floor = nullptr;
}

CSpaceFloor::CSpaceFloor(std::uint64_t floorBytes, FreeBytes freeBytes, FloorTexts texts,
                         std::shared_ptr<CPromisedRoom> promised, Clock clock)
    : m_floorBytes(floorBytes),
      m_freeBytes(std::move(freeBytes)),
      m_texts(texts),
      m_promised(promised ? std::move(promised) : std::make_shared<CPromisedRoom>()),
      m_clock(std::move(clock)) {}

CSpaceFloor::FreeBytes CSpaceFloor::ofFileSystem(std::string path) {
  return [path = std::move(path)] {
    struct statvfs fileSystem {};
    if (statvfs(path.c_str(), &fileSystem) != 0)
      throw CDatabaseException(shared::concat("Can't read the free space of ", path, " : ", std::strerror(errno)));
    // Widened before multiplying, so that the product cannot overflow a narrower type.
    return static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
  };
}

CSpaceFloor::FreeBytes CSpaceFloor::ofFolder(std::string path) {
  // The path is made absolute now, so a later change of working directory has no effect, but the
  // climb is repeated on each call, as the folder may appear meanwhile.
  return [path = boost::filesystem::absolute(path)] {
    auto existing = path;
    boost::system::error_code error;
    while (existing.has_parent_path() && !boost::filesystem::is_directory(existing, error))
      existing = existing.parent_path();
    return ofFileSystem(existing.string())();
  };
}

std::uint64_t CSpaceFloor::freeBytes(std::uint64_t own) const {
  const auto free = m_freeBytes();
  const auto all = m_promised->bytes();
  // Both subtractions stop at zero. With 100 free, 60 promised and 20 of them its own, 60 remain;
  // with 150 promised, none.
  return free - std::min(free, all - std::min(all, own));
}

void CSpaceFloor::requireRoom(std::uint64_t values) {
  requireRoom(values, 0);
}

void CSpaceFloor::requireRoom(std::uint64_t values, std::uint64_t own) {
  if (m_floorBytes == 0)
    return;
  const auto free = freeBytes(own);
  const bool isBelow = free < m_floorBytes;
  std::unique_lock lock(m_mutex);
  // A change of state is logged at once. On the way down, the minute starts afresh and refuse() is
  // told that its line is already out; it always throws, so nothing after it runs.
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

// The check and the promise are one step for all the floors of the file system, so that two writes that are admitted
// at once each see the other's room taken.
CReservation CSpaceFloor::requireRoomFor(std::uint64_t bytes) {
  // Deals with a disk already below the floor, including the log, before the size is considered.
  requireRoom();
  if (m_floorBytes == 0)
    return {};
  {
    const std::lock_guard promising(m_promised->m_mutex);
    const auto disk = m_freeBytes();
    // Reads the sum directly, because bytes() would lock the mutex that is already held here.
    const auto free = disk - std::min(disk, m_promised->m_bytes);
    // The first test keeps the unsigned subtraction from wrapping. With a floor of 100 and 150
    // free, 50 bytes are admitted and 51 refused.
    if (free >= m_floorBytes && free - m_floorBytes >= bytes) {
      m_promised->m_bytes += bytes;
      return {*this, bytes};
    }
  }
  // Must stay outside the block above, as freeBytes() locks the promises again.
  const auto free = freeBytes();
  std::unique_lock lock(m_mutex);
  refuse(free, bytes, 0, lock, /*isLogged*/ false);
}

// Between the lines, the refusals are counted; each line tells those since the last.
void CSpaceFloor::refuse(std::uint64_t free, std::uint64_t bytes, std::uint64_t values,
                         std::unique_lock<std::mutex>& lock, bool isLogged) {
  // Values are totalled for the line that tells of room again, writes for the periodic one.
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
  // The shared fields are done with, so the message is built without holding up other threads.
  lock.unlock();
  // At or above the floor, it was the size of this write that failed, so the message names it.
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
