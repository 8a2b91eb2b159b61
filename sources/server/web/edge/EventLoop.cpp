#include "server/web/edge/EventLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <mutex>
#include <system_error>

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::edge {
namespace {

constexpr std::uint64_t kListenerKey = 0;  // a connection's id is never 0

std::string peerOf(const sockaddr_in& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size());
  return text.data();
}

// At most a line a minute, which counts the others, for all the loops: a flood of connections would write one each.
void tellNoDescriptor(Clock::time_point now) {
  static std::mutex mutex;  // guards the rest
  static std::optional<Clock::time_point> last;
  static std::size_t untold = 0;
  const std::lock_guard lock(mutex);
  ++untold;
  if (last && now - *last < std::chrono::minutes(1))
    return;
  last = now;
  VIRELO_LOG(warning) << "No descriptor left for another web connection (" << std::exchange(untold, 0)
                      << " times in the last minute)";
}

}  // namespace

CEventLoop::CEventLoop(int listener, SSL_CTX* tls, http::IRequestHandler& handler, CWorkers& workers, Budgets& budgets,
                       const http::ConnectionLimits& limits, std::string server, Now now)
    : m_listener(listener),
      m_tls(tls),
      m_limits(limits),
      m_server(std::move(server)),
      m_core(workers, std::move(now), limits.eventsAtOnce, limits.readBlock),
      m_shared{m_core, handler, budgets, m_limits, m_server, 0, 0, {}, {}, {}, {}} {
  for (auto* budget : {&budgets.bodies, &budgets.smallBodies, &budgets.answers, &budgets.connections})
    budget->onRoom([mailbox = m_core.mailbox()] { mailbox->wake(); });
  listen(true);
  if (!m_listenerWatched)
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

CEventLoop::~CEventLoop() {
  stop();
}

void CEventLoop::start() {
  m_core.start(*this, "Web server");
}

void CEventLoop::stop() {
  m_core.stop();
  for (auto& [id, connection] : m_connections) {
    connection->abandonOnStop();
    m_shared.budgets.connections.release(1);
  }
  m_connections.clear();
}

void CEventLoop::wake() {
  m_core.mailbox()->wake();
}

void CEventLoop::onReady(std::uint64_t key) {
  if (key == kListenerKey)
    return acceptAll();
  serve(key, &CHttpConnection::onReady);
}

// A budget wakes the loop this way when it has room again: what waits for it tries once more.
void CEventLoop::onWoken() {
  for (const auto starved : std::exchange(m_shared.starved, {}))
    m_core.giveTurn(starved);
  if (std::exchange(m_waitsForRoom, false))
    listen(true);
}

// What fails while a connection is served ends that connection alone.
void CEventLoop::serve(std::uint64_t id, const std::function<void(CHttpConnection&)>& action) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end())
    return;
  try {
    action(*found->second);
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to serve a web connection : " << shared::exception::describe(exception);
    if (const auto still = m_connections.find(id); still != m_connections.end())
      still->second->close(true);
  }
}

void CEventLoop::remove(CHttpConnection& connection) {
  m_connections.erase(connection.id());
  m_shared.budgets.connections.release(1);
  listen(true);
}

void CEventLoop::acceptAll() {
  for (int count = 0; count < m_limits.acceptedAtOnce; ++count) {
    // With the workers that far behind, new connections wait in the backlog.
    if (m_shared.handed >= m_limits.maximumHandled)
      return listen(false);
    // Every connection of the server counts, whichever loop holds it and whatever it does; with all taken, new ones
    // wait in the backlog until one ends.
    if (!m_shared.budgets.connections.take(1) && !(makeRoom() && m_shared.budgets.connections.take(1))) {
      m_waitsForRoom = true;
      return listen(false);
    }
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const auto descriptor =
        ::accept4(m_listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
      const auto error = errno;
      m_shared.budgets.connections.release(1);
      if (error == EMFILE || error == ENFILE) {
        // Until a connection ends, the waiting ones stay in the backlog.
        tellNoDescriptor(m_core.now());
        listen(false);
      }
      return;
    }
    const int noDelay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    const auto id = ++m_lastId;
    try {
      m_connections.emplace(id, std::make_unique<CHttpConnection>(id, descriptor, m_tls, peerOf(address), m_shared,
                                                                  static_cast<IConnectionOwner&>(*this)));
    } catch (const std::exception& exception) {  // the descriptor is closed
      VIRELO_LOG(error) << "Fail to take a web connection : " << shared::exception::describe(exception);
      m_shared.budgets.connections.release(1);
      continue;
    }
    // Which may close this one, when every other waits for a worker.
    limitPending();
    // Most clients send their request with the connection's last packet.
    serve(id, &CHttpConnection::onReady);
  }
}

// Accepting again may fail again, for the same reason, and then stops once more.
void CEventLoop::listen(bool isOn) {
  m_core.watch(m_listener, kListenerKey, m_listenerWatched, isOn ? EPOLLIN | EPOLLEXCLUSIVE : 0u);
}

// Of this loop's: the one that drains the longest, whose client has its answer, else the one idle the longest, else the
// one whose request has waited longest. False when it holds none of those.
bool CEventLoop::makeRoom() {
  if (!m_shared.draining.empty()) {
    VIRELO_LOG(debug) << "Too many web connections are open, the one closing the longest is closed";
    m_connections.at(m_shared.draining.oldest())->close(true);
  } else if (!m_shared.idle.empty()) {
    VIRELO_LOG(debug) << "Too many web connections are open, the one idle the longest is closed";
    m_connections.at(m_shared.idle.oldest())->close(false);
  } else if (!m_shared.awaited.empty()) {
    VIRELO_LOG(debug) << "Too many web connections are open, the one whose request has waited longest is closed";
    m_connections.at(m_shared.awaited.oldest())->close(true);
  } else {
    return false;
  }
  return true;
}

void CEventLoop::limitPending() {
  if (m_shared.pending <= m_limits.maximumPending)
    return;
  if (!m_shared.idle.empty()) {
    VIRELO_LOG(debug) << "Too many web connections are open, the one idle the longest is closed";
    return m_connections.at(m_shared.idle.oldest())->close(false);
  }
  // Those judged by a worker have no deadline meanwhile, and stay.
  if (!m_shared.awaited.empty()) {
    VIRELO_LOG(debug) << "Too many web connections wait for their request, the oldest is closed";
    m_connections.at(m_shared.awaited.oldest())->close(true);
  }
}

}  // namespace web::edge
