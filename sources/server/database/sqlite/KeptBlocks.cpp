#include "server/database/sqlite/KeptBlocks.h"

#include <malloc.h>

#include <cstdlib>
#include <utility>

#include <sqlite3.h>

namespace database::sqlite::keptBlocks {
namespace {

constexpr std::size_t kLarge = 128 * 1024;  // from which the server's allocator maps a block on its own

struct Kept {
  void* block = nullptr;
  bool isGone = false;  // what a thread frees after this has gone is freed at once

  ~Kept() {
    std::free(block);
    block = nullptr;
    isGone = true;
  }
};

thread_local Kept t_kept;

void* allocate(int bytes) {
  const auto size = static_cast<std::size_t>(bytes);
  if (size < kLarge)
    return std::malloc(size);
  if (t_kept.block) {
    if (malloc_usable_size(t_kept.block) >= size)
      return std::exchange(t_kept.block, nullptr);
    // Too small, it would only add to what the thread holds.
    std::free(std::exchange(t_kept.block, nullptr));
  }
  return std::malloc(size);
}

void release(void* block) {
  if (!block || t_kept.isGone || malloc_usable_size(block) < kLarge)
    return std::free(block);
  if (t_kept.block && malloc_usable_size(t_kept.block) > malloc_usable_size(block))
    return std::free(block);
  std::free(std::exchange(t_kept.block, block));
}

void* resize(void* block, int bytes) {
  return std::realloc(block, static_cast<std::size_t>(bytes));
}

int sizeOf(void* block) {
  return static_cast<int>(malloc_usable_size(block));
}

int roundUp(int bytes) {
  return (bytes + 7) & ~7;
}

int start(void*) {
  return SQLITE_OK;
}

void stop(void*) {}

}  // namespace

bool install() {
  static const sqlite3_mem_methods kMethods{allocate, release, resize, sizeOf, roundUp, start, stop, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK;
}

void giveBackTheThreadsBlock() {
  std::free(std::exchange(t_kept.block, nullptr));
}

}  // namespace database::sqlite::keptBlocks
