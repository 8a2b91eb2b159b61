// Preloaded into a process, this makes each fsync and fdatasync 10 ms slower, as an SD card is, or as many milliseconds
// as VIRELO_SYNC_MILLISECONDS says, and counts them in the file that VIRELO_SYNC_COUNTER names (a 64-bit count in the
// machine's order, which others may read while it runs).

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

using Sync = int (*)(int);

std::atomic<std::uint64_t>* counter() {
  static auto* const shared = []() -> std::atomic<std::uint64_t>* {
    const char* path = std::getenv("VIRELO_SYNC_COUNTER");
    if (!path)
      return nullptr;
    const int file = ::open(path, O_RDWR | O_CREAT, 0644);
    if (file < 0)
      return nullptr;
    void* mapped = MAP_FAILED;
    if (::ftruncate(file, sizeof(std::uint64_t)) == 0)
      mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    ::close(file);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(mapped);
  }();
  return shared;
}

int slowly(Sync real, int file) {
  if (auto* count = counter())
    count->fetch_add(1);
  static const auto delay = [] {
    const char* milliseconds = std::getenv("VIRELO_SYNC_MILLISECONDS");
    return std::chrono::milliseconds(milliseconds ? std::atoi(milliseconds) : 10);
  }();
  std::this_thread::sleep_for(delay);
  return real(file);
}

}  // namespace

extern "C" int fsync(int file) {
  static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
  return slowly(real, file);
}

extern "C" int fdatasync(int file) {
  static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
  return slowly(real, file);
}
