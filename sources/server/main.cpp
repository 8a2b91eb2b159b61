#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <optional>
#include <string>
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

  /// The first call tells the code, and the reason of a failure with where it was logged, since the daemon's own
  /// standard error leads nowhere; the others do nothing. Any thread may call.
  void tell(int code, std::string_view reason = {}) {
    const int report = m_report.exchange(-1);
    if (report < 0)
      return;
    std::string message(1, static_cast<char>(code));
    message += reason.substr(0, kLongestReason);
    for (std::string_view rest = message; !rest.empty();) {
      const auto written = TEMP_FAILURE_RETRY(::write(report, rest.data(), rest.size()));
      if (written <= 0)
        break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(report);
  }

private:
  static constexpr std::size_t kLongestReason = 4096;

  static int await(int report, pid_t detaching) {
    std::string message;
    std::array<char, 512> piece{};
    for (ssize_t size; (size = TEMP_FAILURE_RETRY(::read(report, piece.data(), piece.size()))) > 0;)
      message.append(piece.data(), static_cast<std::size_t>(size));
    ::close(report);
    int status = 0;
    TEMP_FAILURE_RETRY(::waitpid(detaching, &status, 0));  // POCO's intermediate process, which ends at once
    const int code = message.empty() ? 1 : static_cast<unsigned char>(message[0]);  // 1: it died without a word
    if (code == 0)
      return code;
    if (message.size() > 1)
      std::cerr << "Virelo failed to start (exit code " << code << "): " << message.substr(1) << std::endl;
    else
      std::cerr << "Virelo failed to start (exit code " << code << "), its log tells why" << std::endl;
    return code;
  }

  std::atomic<int> m_report{-1};
};

struct Outcome {
  int code;
  std::string failure;
};

Outcome run(int argc, char** argv, std::function<void()> onReady) {
  try {
    CVireloServer server(std::move(onReady));
    const int code = server.run(argc, argv);
    return {code, server.failure()};
  } catch (const std::exception& exception) {
    const auto reason = shared::exception::describe(exception);
    std::cerr << reason << std::endl;
    return {Poco::Util::Application::EXIT_SOFTWARE, reason};
  }
}

}  // namespace

int main(int argc, char** argv) {
  // By default the allocator raises these after each large block that it frees, and then keeps the memory of large
  // requests for good; held at its first values, it gives that memory back once the request ends.
  constexpr int kLargeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);
  // Each thread that allocates has an arena of its own, which by default grows by 128 KiB more than it needs and keeps
  // that much free at its top when it shrinks: with the web workers, several megabytes that nothing uses.
  mallopt(M_TOP_PAD, 0);

  CDaemonStart daemonStart;
  if (CDaemonStart::isAsked(argc, argv)) {
    if (const auto code = daemonStart.detach())
      return *code;
  }
  const auto outcome = run(argc, argv, [&daemonStart] { daemonStart.tell(0); });
  daemonStart.tell(outcome.code, outcome.failure);
  return outcome.code;
}
