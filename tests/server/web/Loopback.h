#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "server/web/edge/EventLoop.h"

namespace web::test {

/// A clock that moves only when told, and tells whether it has been read since.
class CManualClock {
public:
  edge::Clock::time_point now() const {
    const auto ticks = m_ticks.load();
    m_read = ticks;
    return edge::Clock::time_point(edge::Clock::duration(ticks));
  }
  void advance(std::chrono::milliseconds by) {
    m_ticks += std::chrono::duration_cast<edge::Clock::duration>(by).count();
  }
  bool isReadSinceItMoved() const { return m_read == m_ticks; }
  edge::Now function() {
    return [this] { return now(); };
  }

private:
  std::atomic<edge::Clock::rep> m_ticks{1'000'000'000};
  mutable std::atomic<edge::Clock::rep> m_read{0};
};

/// A loop on a free port of the loopback, with a clock of its own.
class CLoopbackServer {
public:
  CLoopbackServer(http::IRequestHandler& handler, const http::ConnectionLimits& limits)
      : budgets(limits),
        m_workers(limits.maximumWorkers),
        m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), size);
    ::listen(m_listener.get(), 64);
    ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_loop = std::make_unique<edge::CEventLoop>(m_listener.get(), nullptr, handler, m_workers, budgets, limits, "Test",
                                                clock.function());
    m_loop->start();
  }

  ~CLoopbackServer() {
    m_loop->stop();
    m_workers.stop();
  }

  std::uint16_t port() const { return m_port; }

  /// Connections that wait in the listener's backlog to be accepted.
  /// Nothing where the system tells it neither way.
  std::optional<std::uint32_t> backlog() const {
    tcp_info information{};
    socklen_t size = sizeof information;
    if (::getsockopt(m_listener.get(), IPPROTO_TCP, TCP_INFO, &information, &size) == 0 &&
        size >= offsetof(tcp_info, tcpi_unacked) + sizeof information.tcpi_unacked)
      return information.tcpi_unacked;  // of a listening socket, its queue of connections
    return backlogInTheTableOfSockets();
  }

  /// Moves the clock, and has the loop look at it.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    m_loop->wake();
  }

  CManualClock clock;
  edge::Budgets budgets;
  edge::CBudget& bodies = budgets.bodies;

private:
  /// An emulator may not pass that option on; Linux's table of sockets gives a listener's queue as its receive queue,
  /// on the line of the socket's inode.
  std::optional<std::uint32_t> backlogInTheTableOfSockets() const {
    struct stat status {};
    std::ifstream table("/proc/net/tcp");
    if (::fstat(m_listener.get(), &status) != 0 || !table)
      return std::nullopt;
    std::string line;
    std::getline(table, line);  // the names of the columns
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, user, timeout;
      unsigned long long inode = 0;
      if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> user >> timeout >> inode &&
          inode == status.st_ino && queues.find(':') != std::string::npos)
        return static_cast<std::uint32_t>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return std::nullopt;
  }

  edge::CWorkers m_workers;
  const edge::CDescriptor m_listener;
  std::uint16_t m_port = 0;
  std::unique_ptr<edge::CEventLoop> m_loop;
};

/// A client's end of a connection, blocking, whose reads give up after ten seconds.
class CClient {
public:
  explicit CClient(std::uint16_t port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const timeval patience{10, 0};
    ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::connect(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

  /// Before it connects: a small buffer, so that the server's sending stalls at once.
  void shrinkReceiveBuffer() {
    const int size = 1;
    ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  /// False once the server has closed.
  bool send(std::string_view bytes) {
    return ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  /// At most `size` bytes, fewer only at the end; "" once closed or reset.
  std::string read(std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t received = 0;
    while (received < size) {
      const auto count = ::recv(m_socket.get(), &bytes[received], size - received, 0);
      if (count <= 0)
        break;
      received += static_cast<std::size_t>(count);
    }
    return bytes.substr(0, received);
  }

  /// All that comes until the server closes; `isReset` tells how it ended.
  std::string readAll() {
    std::string bytes;
    char block[16 * 1024];
    while (true) {
      const auto count = ::recv(m_socket.get(), block, sizeof block, 0);
      if (count <= 0) {
        isReset = count < 0 && errno == ECONNRESET;
        return bytes;
      }
      bytes.append(block, static_cast<std::size_t>(count));
    }
  }

  /// Whether something has come, or the end, without waiting.
  bool hasNews() const {
    pollfd watched{m_socket.get(), POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
  }

  void finishSending() { ::shutdown(m_socket.get(), SHUT_WR); }

  /// The bytes sent that the server, in this process, has not read from its end of the connection yet; nullopt when
  /// that end is not found.
  std::optional<int> unreadByServer() const {
    sockaddr_in mine{};
    socklen_t size = sizeof mine;
    ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&mine), &size);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int descriptor = std::stoi(entry.path().filename().string());
      sockaddr_in peer{};
      size = sizeof peer;
      if (descriptor == m_socket.get() || ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
          peer.sin_family != AF_INET || peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr)
        continue;
      int unread = 0;
      if (::ioctl(descriptor, FIONREAD, &unread) == 0)
        return unread;
    }
    return std::nullopt;
  }

  bool isReset = false;

private:
  const edge::CDescriptor m_socket;
};

}  // namespace web::test
