#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <optional>
#include <string_view>

#include "server/VireloServer.h"
#include "shared/exception/Exception.h"

namespace {

/// With --daemon, the process that was started waits for the detached server to be ready or to fail, and ends with its
/// code: a script or an init system must not take a failed start for a good one.
class CDaemonStart {
public:
  /// POCO's own test, so that both agree on whether the server detaches.
  static bool isAsked(int argc, char** argv) {
    return std::any_of(argv + 1, argv + argc, [](const char* word) { return std::string_view(word) == "--daemon"; });
  }

  /// In the process that was started, the daemon's code once it is known; in the one that goes on, nothing.
  std::optional<int> detach() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
      return std::nullopt;  // it starts unwatched, as without this
    const pid_t detaching = ::fork();
    if (detaching != 0) {
      ::close(ends[1]);
      if (detaching < 0) {
        ::close(ends[0]);
        return std::nullopt;
      }
      return await(ends[0], detaching);
    }
    ::close(ends[0]);
    m_report = ends[1];
    return std::nullopt;
  }

  /// The first call tells the code, the others do nothing. Any thread may call.
  void tell(int code) {
    const int report = m_report.exchange(-1);
    if (report < 0)
      return;
    const auto byte = static_cast<unsigned char>(code);
    [[maybe_unused]] const auto written = TEMP_FAILURE_RETRY(::write(report, &byte, 1));
    ::close(report);
  }

private:
  static int await(int report, pid_t detaching) {
    unsigned char code = 0;
    const bool told = TEMP_FAILURE_RETRY(::read(report, &code, 1)) == 1;
    ::close(report);
    int status = 0;
    TEMP_FAILURE_RETRY(::waitpid(detaching, &status, 0));  // POCO's intermediate process, which ends at once
    if (!told)
      code = 1;  // the daemon died without a word
    if (code != 0)
      std::cerr << "Virelo failed to start (exit code " << int{code} << "), its log tells why" << std::endl;
    return code;
  }

  std::atomic<int> m_report{-1};
};

int run(int argc, char** argv, std::function<void()> onReady) {
  try {
    CVireloServer server(std::move(onReady));
    return server.run(argc, argv);
  } catch (const std::exception& exception) {
    std::cerr << shared::exception::describe(exception) << std::endl;
    return Poco::Util::Application::EXIT_SOFTWARE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // By default the allocator raises these after each large block that it frees, and then keeps the memory of large
  // requests for good; held at its first values, it gives that memory back once the request ends.
  constexpr int kLargeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);

  CDaemonStart daemonStart;
  if (CDaemonStart::isAsked(argc, argv)) {
    if (const auto code = daemonStart.detach())
      return *code;
  }
  const int code = run(argc, argv, [&daemonStart] { daemonStart.tell(0); });
  daemonStart.tell(code);
  return code;
}
