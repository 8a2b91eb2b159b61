#include "shared/SpareRooms.h"

#include <mutex>
#include <vector>

namespace shared {
namespace {

// As many as answers are made at once on the web workers that are kept idle, each about a page and its framing: a few
// hundred KiB at most, beside the memory that they spare.
constexpr std::size_t kKept = 4;
constexpr std::size_t kLeastRoom = 64 * 1024;
constexpr std::size_t kMostRoom = 256 * 1024;

struct Kept {
  Kept() { rooms.reserve(kKept); }
  std::mutex mutex;  // guards rooms
  std::vector<std::string> rooms;
};

Kept& kept() {
  static Kept instance;
  return instance;
}

}  // namespace

std::string CSpareRooms::take() {
  auto& all = kept();
  const std::lock_guard lock(all.mutex);
  if (all.rooms.empty())
    return {};
  auto room = std::move(all.rooms.back());
  all.rooms.pop_back();
  return room;
}

void CSpareRooms::give(std::string room) {
  if (room.capacity() < kLeastRoom || room.capacity() > kMostRoom)
    return;
  room.clear();
  auto& all = kept();
  const std::lock_guard lock(all.mutex);
  if (all.rooms.size() < kKept)
    all.rooms.push_back(std::move(room));
}

}  // namespace shared
