#include "server/web/poco/ConnectionPool.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <csignal>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "server/web/poco/ClientSocket.h"
#include "server/web/poco/Descriptor.h"
#include "server/web/poco/RequestBuffer.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

using Clock = std::chrono::steady_clock;

// As many as a browser and a few scripts keep busy, so that their requests don't each pay for a thread.
constexpr std::size_t kSpareWorkers = 10;

constexpr std::chrono::milliseconds kPauseAfterFailure(100);

constexpr std::size_t kBlockSize = 16 * 1024;
constexpr int kEventsAtOnce = 64;

// Writing to a client that has gone must fail, not end the process.
void blockBrokenPipeSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void abortConnection(int descriptor) {
  const linger dontLinger{};
  ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &dontLinger, sizeof dontLinger);
  ::shutdown(descriptor, SHUT_RDWR);
}

void watch(int poll, int descriptor, int operation, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = descriptor;
  if (::epoll_ctl(poll, operation, descriptor, &event) != 0)
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

void signal(const CDescriptor& event) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(event.get(), &one, sizeof one);
}

// A connection whose request is still coming. It owns its descriptor and its TLS session until they are handed on.
struct Pending {
  Pending(int accepted, SSL* tls, std::size_t maximumBodySize, Clock::time_point due)
      : descriptor(accepted), session(tls), request(maximumBodySize), deadline(due) {}
  ~Pending() {
    if (session)
      SSL_free(session);
    if (descriptor >= 0)
      ::close(descriptor);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  int descriptor;
  SSL* session;
  CRequestBuffer request;
  Clock::time_point deadline;
  std::uint32_t watchedFor = 0;  // the poll events, once it is watched
  bool hadHead = false;
  bool isClosing = false;  // answered, with the rest of what the client sends to be read and dropped
};

using Connections = std::list<Pending>;  // oldest first, which is the order of their deadlines too

enum class EProgress { kWhole, kWantsToRead, kWantsToWrite, kMalformed, kFailed };

enum class EReceived { kSome, kNothingYet, kEnd, kFailure };

EReceived receive(Pending& connection, char* block, std::size_t& size) {
  if (!connection.session) {
    const auto result = ::recv(connection.descriptor, block, size, MSG_DONTWAIT);
    if (result > 0) {
      size = static_cast<std::size_t>(result);
      return EReceived::kSome;
    }
    if (result == 0)
      return EReceived::kEnd;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? EReceived::kNothingYet : EReceived::kFailure;
  }

  ERR_clear_error();
  const auto result = SSL_read(connection.session, block, static_cast<int>(size));
  if (result > 0) {
    size = static_cast<std::size_t>(result);
    return EReceived::kSome;
  }
  switch (SSL_get_error(connection.session, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return EReceived::kNothingYet;
    case SSL_ERROR_ZERO_RETURN:
      return EReceived::kEnd;
    default:
      return EReceived::kFailure;
  }
}

EProgress shakeHands(Pending& connection) {
  ERR_clear_error();
  const auto result = SSL_do_handshake(connection.session);
  if (result == 1)
    return EProgress::kWhole;
  switch (SSL_get_error(connection.session, result)) {
    case SSL_ERROR_WANT_READ:
      return EProgress::kWantsToRead;
    case SSL_ERROR_WANT_WRITE:
      return EProgress::kWantsToWrite;
    default:
      VIRELO_LOG(debug) << "TLS handshake failed : " << ERR_error_string(ERR_get_error(), nullptr);
      return EProgress::kFailed;
  }
}

// A few bytes, which the socket's buffer takes whole.
bool sendAtOnce(Pending& connection, std::string_view text) {
  const auto sent = connection.session ? SSL_write(connection.session, text.data(), static_cast<int>(text.size()))
                                       : ::send(connection.descriptor, text.data(), text.size(), MSG_NOSIGNAL);
  return sent == static_cast<int>(text.size());
}

// Reads what has come, without waiting. The head's arrival gives the body a deadline of its own.
EProgress advance(Pending& connection, std::chrono::milliseconds deadline) {
  if (connection.session && !SSL_is_init_finished(connection.session)) {
    if (const auto handshake = shakeHands(connection); handshake != EProgress::kWhole)
      return handshake;
  }

  auto& request = connection.request;
  std::array<char, kBlockSize> block{};
  while (!request.isWhole()) {
    if (request.isMalformed())
      return EProgress::kMalformed;  // answered by the poll, which may wait for the client to stop sending
    std::size_t size = block.size();
    const auto received = receive(connection, block.data(), size);
    if (received == EReceived::kNothingYet)
      return EProgress::kWantsToRead;
    if (received != EReceived::kSome) {
      // A client may end its sending once the request is out; what is missing of the body is then for its handler
      // to tell.
      return received == EReceived::kEnd && request.hasHead() ? EProgress::kWhole : EProgress::kFailed;
    }

    request.append(block.data(), size);
    if (request.isOversized())
      return EProgress::kFailed;
    if (request.takeContinue() && !sendAtOnce(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
      return EProgress::kFailed;
    if (request.hasHead() && !std::exchange(connection.hadHead, true))
      connection.deadline = Clock::now() + deadline;
  }
  return EProgress::kWhole;
}

Poco::Net::StreamSocket socketOf(Pending& connection) {
  const auto descriptor = std::exchange(connection.descriptor, -1);
  auto* const session = std::exchange(connection.session, nullptr);
  // POCO asks for a bare pointer, which the socket then owns.
  return Poco::Net::StreamSocket(new CClientSocketImpl(descriptor, session, connection.request.take()));
}

}  // namespace

/// Watches the connections whose request is still coming, on a thread of its own. Any thread may hand it a
/// connection or stop it.
class CConnectionPool::CPoller {
public:
  using Hand = std::function<void(Poco::Net::StreamSocket)>;

  CPoller(const ConnectionLimits& limits, Hand hand) : m_limits(limits), m_hand(std::move(hand)) {
    watch(m_epoll.get(), m_wake.get(), EPOLL_CTL_ADD, EPOLLIN);
  }

  void run();

  void stop() {
    m_stopRequested = true;
    signal(m_wake);
  }

  /// Takes over the connections, which are to be watched until their request has come.
  void adopt(Connections connections) {
    {
      const std::lock_guard lock(m_mutex);
      m_incoming.splice(m_incoming.end(), connections);
    }
    signal(m_wake);
  }

  /// Takes a connection that has had its answer, and closes it once the client has stopped sending: closed before,
  /// it would be reset, and the client might lose the answer.
  void closeGently(int descriptor) {
    Connections closing;
    closing.emplace_back(descriptor, nullptr, 0, Clock::now() + m_limits.requestDeadline);
    closing.back().isClosing = true;
    adopt(std::move(closing));
  }

private:
  void watchFor(Pending& connection, std::uint32_t events) const {
    if (connection.watchedFor != events)
      watch(m_epoll.get(), connection.descriptor, connection.watchedFor ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, events);
    connection.watchedFor = events;
  }

  void takeIncoming();
  void onReady(Connections::iterator connection);
  void drain(Connections::iterator connection);
  void forget(Connections::iterator connection);
  void expire();
  int waitingTime() const;

  const ConnectionLimits m_limits;
  const Hand m_hand;
  const CDescriptor m_epoll{::epoll_create1(EPOLL_CLOEXEC)};
  const CDescriptor m_wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  Connections m_pending;
  std::unordered_map<int, Connections::iterator> m_byDescriptor;

  std::atomic<bool> m_stopRequested = false;
  std::mutex m_mutex;  // guards m_incoming
  Connections m_incoming;
};

void CConnectionPool::CPoller::run() {
  std::array<epoll_event, kEventsAtOnce> events{};
  while (!m_stopRequested) {
    const auto count = ::epoll_wait(m_epoll.get(), events.data(), kEventsAtOnce, waitingTime());
    for (int index = 0; index < count; ++index) {
      const auto descriptor = events[static_cast<std::size_t>(index)].data.fd;
      try {
        if (descriptor == m_wake.get())
          takeIncoming();
        else if (const auto found = m_byDescriptor.find(descriptor); found != m_byDescriptor.end())
          onReady(found->second);
      } catch (const std::exception& exception) {
        VIRELO_LOG(error) << "Fail to watch a web connection : " << shared::exception::describe(exception);
      }
    }
    expire();
  }

  const std::lock_guard lock(m_mutex);
  m_incoming.clear();
  m_byDescriptor.clear();
  m_pending.clear();
}

void CConnectionPool::CPoller::takeIncoming() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(m_wake.get(), &count, sizeof count);
  Connections incoming;
  {
    const std::lock_guard lock(m_mutex);
    incoming.swap(m_incoming);
  }
  while (!incoming.empty()) {
    m_pending.splice(m_pending.end(), incoming, incoming.begin());
    const auto connection = std::prev(m_pending.end());
    m_byDescriptor[connection->descriptor] = connection;
    if (m_pending.size() > m_limits.maximumPending) {
      VIRELO_LOG(debug) << "Too many web connections wait for their request, the oldest is closed";
      forget(m_pending.begin());
    }
    if (!m_pending.empty() && std::prev(m_pending.end()) == connection)
      onReady(connection);
  }
}

void CConnectionPool::CPoller::onReady(Connections::iterator connection) {
  if (connection->isClosing)
    return drain(connection);

  const auto hadHead = connection->hadHead;
  switch (advance(*connection, m_limits.requestDeadline)) {
    case EProgress::kWhole: {
      if (connection->watchedFor)
        watch(m_epoll.get(), connection->descriptor, EPOLL_CTL_DEL, 0);
      auto socket = socketOf(*connection);
      m_byDescriptor.erase(m_byDescriptor.find(socket.impl()->sockfd()));
      m_pending.erase(connection);
      return m_hand(std::move(socket));
    }
    case EProgress::kWantsToRead:
      watchFor(*connection, EPOLLIN);
      break;
    case EProgress::kWantsToWrite:
      watchFor(*connection, EPOLLOUT);
      break;
    case EProgress::kMalformed:
      if (!sendAtOnce(*connection, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"))
        return forget(connection);
      // What the client still sends is read and dropped, so that the answer is not lost to a reset.
      ::shutdown(connection->descriptor, SHUT_WR);
      connection->isClosing = true;
      return drain(connection);
    case EProgress::kFailed:
      return forget(connection);
  }
  if (!hadHead && connection->hadHead)
    m_pending.splice(m_pending.end(), m_pending, connection);  // with the deadline of its body
}

// A few blocks at a time, so that a client that sends without end does not hold up the others.
void CConnectionPool::CPoller::drain(Connections::iterator connection) {
  constexpr int kBlocksAtOnce = 16;
  std::array<char, kBlockSize> block{};
  for (int count = 0; count < kBlocksAtOnce; ++count) {
    const auto result = ::recv(connection->descriptor, block.data(), block.size(), MSG_DONTWAIT);
    if (result > 0)
      continue;
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return watchFor(*connection, EPOLLIN);
    return forget(connection);
  }
}

void CConnectionPool::CPoller::forget(Connections::iterator connection) {
  // Closing is not enough where a worker still holds a copy of a closing connection's descriptor.
  if (connection->watchedFor)
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, connection->descriptor, nullptr);
  m_byDescriptor.erase(connection->descriptor);
  m_pending.erase(connection);
}

void CConnectionPool::CPoller::expire() {
  const auto now = Clock::now();
  while (!m_pending.empty() && m_pending.front().deadline <= now) {
    VIRELO_LOG(debug) << "A web client is closed, as its request has not come in time";
    forget(m_pending.begin());
  }
}

// In milliseconds, up to the next deadline; -1 for none.
int CConnectionPool::CPoller::waitingTime() const {
  if (m_pending.empty())
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_pending.front().deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

/// A worker that waits for the poller to complete a request, or for the word to accept.
struct CConnectionPool::Waiting {
  std::condition_variable woken;
  std::optional<Poco::Net::StreamSocket> socket;
  bool toAccept = false;
};

CConnectionPool::CConnectionPool(const Poco::Net::ServerSocket& listener, std::size_t maximumWorkers, Serve serve,
                                 const ConnectionLimits& limits, Poco::Net::Context::Ptr tls)
    : m_listener(listener),
      m_maximumWorkers(maximumWorkers),
      m_serve(std::move(serve)),
      m_limits(limits),
      m_tls(std::move(tls)),
      m_poller(std::make_unique<CPoller>(limits, [this](Poco::Net::StreamSocket socket) { hand(std::move(socket)); })) {
  // A blocking accept wakes one worker for each connection, which no poll of the listener does as cheaply.
  const auto descriptor = m_listener.impl()->sockfd();
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);

  // Most clients send their request with the connection's last packet: the worker that accepts it can then serve it
  // at once, without a turn through the poll.
  const auto seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limits.requestDeadline).count());
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

CConnectionPool::~CConnectionPool() {
  stop();
}

void CConnectionPool::start() {
  m_polling = std::thread([this] {
    shared::CLog::setThreadName("Web connections");
    m_poller->run();
  });
  const std::lock_guard lock(m_mutex);
  addWorker(EWay::kAccepted);
}

void CConnectionPool::stop() {
  {
    const std::lock_guard lock(m_mutex);
    m_isStopping = true;
  }
  m_poller->stop();
  if (m_polling.joinable())
    m_polling.join();

  std::unique_lock lock(m_mutex);
  ::shutdown(m_listener.impl()->sockfd(), SHUT_RDWR);  // wakes the workers in accept
  for (const int descriptor : m_connections)
    abortConnection(descriptor);
  m_ready.clear();
  for (auto* const waiting : std::exchange(m_waiting, {}))
    waiting->woken.notify_one();
  m_changed.notify_all();

  m_changed.wait(lock, [this] { return m_workers.empty(); });
  auto last = std::move(m_lastRetired);
  lock.unlock();
  if (last.joinable())
    last.join();
}

// A worker that waits takes the connection from the poller's hand. Failing that, one that is about to look for work
// will find it; with none, another is started, even past the maximum where all others wait in accept and none would
// come back for it.
void CConnectionPool::hand(Poco::Net::StreamSocket socket) {
  const std::lock_guard lock(m_mutex);
  if (m_isStopping)
    return;
  if (!m_waiting.empty()) {
    auto* const waiting = m_waiting.back();
    m_waiting.pop_back();
    waiting->socket = std::move(socket);
    waiting->woken.notify_one();
    return;
  }

  m_ready.push_back(std::move(socket));
  const auto workers = m_workers.size();
  if (workers == m_serving + m_accepting && (workers < m_maximumWorkers || m_serving == 0)) {
    try {
      addWorker(EWay::kHanded);
    } catch (const std::system_error& error) {
      VIRELO_LOG(warning) << "Fail to start another web server thread : " << error.what();
    }
  }
}

void CConnectionPool::addWorker(EWay way) {
  Workers added(1);
  added.front() = std::thread(&CConnectionPool::work, this, added.begin(), way);
  m_workers.splice(m_workers.end(), added);
}

void CConnectionPool::work(Workers::iterator self, EWay way) {
  blockBrokenPipeSignal();
  std::unique_lock lock(m_mutex);
  while (!m_isStopping) {
    shared::CLog::setThreadName("Web server");  // which a handler may have changed
    auto socket = next(lock, way);
    if (socket ? serve(lock, std::move(socket)) : isSpare())
      break;
  }
  retire(lock, self);
}

// A worker waits for its next connection where it found the last, but one of them always waits in accept.
std::optional<Poco::Net::StreamSocket> CConnectionPool::next(std::unique_lock<std::mutex>& lock, EWay& way) {
  if (!m_ready.empty()) {
    auto socket = std::move(m_ready.front());
    m_ready.pop_front();
    way = EWay::kHanded;
    return socket;
  }

  if (way == EWay::kHanded && m_accepting > 0) {
    Waiting waiting;
    m_waiting.push_back(&waiting);
    waiting.woken.wait(lock, [&] { return waiting.socket || waiting.toAccept || m_isStopping; });
    if (!waiting.toAccept)
      return std::move(waiting.socket);
  }

  way = EWay::kAccepted;
  ++m_accepting;
  lock.unlock();
  std::optional<Poco::Net::StreamSocket> socket;
  auto isShakingHands = false;  // and then counted among those serving
  std::string failure;
  try {
    if (const auto descriptor = acceptOne(); descriptor >= 0) {
      if (m_tls) {
        // The handshake takes time enough for the next connection to want another worker in accept.
        lock.lock();
        --m_accepting;
        ++m_serving;
        isShakingHands = true;
        keepOneAccepting();
        lock.unlock();
      }
      socket = takeRequest(descriptor);
    }
  } catch (const std::exception& exception) {
    failure = shared::exception::describe(exception);
  }

  lock.lock();
  --(isShakingHands ? m_serving : m_accepting);
  if (!failure.empty()) {
    if (!m_isStopping)
      VIRELO_LOG(error) << "Fail to accept a web connection : " << failure;
    m_changed.wait_for(lock, kPauseAfterFailure, [this] { return m_isStopping; });
  }
  return socket;
}

// -1 for a connection that the client has already given up.
int CConnectionPool::acceptOne() {
  const auto descriptor = ::accept4(m_listener.impl()->sockfd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (descriptor < 0) {
    if (errno == EINTR || errno == ECONNABORTED)
      return -1;
    throw std::system_error(errno, std::generic_category(), "accept");
  }
  const int noDelay = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return descriptor;
}

// The connection's request if it has come whole with it; else the poller takes the connection over.
std::optional<Poco::Net::StreamSocket> CConnectionPool::takeRequest(int descriptor) {
  SSL* session = nullptr;
  if (m_tls) {
    session = SSL_new(m_tls->sslContext());
    if (!session || SSL_set_fd(session, descriptor) != 1) {
      SSL_free(session);
      ::close(descriptor);
      throw std::runtime_error(std::string("TLS session : ") + ERR_error_string(ERR_get_error(), nullptr));
    }
    SSL_set_accept_state(session);
  }

  Connections accepted;
  auto& connection =
      accepted.emplace_back(descriptor, session, m_limits.maximumBodySize, Clock::now() + m_limits.requestDeadline);
  switch (advance(connection, m_limits.requestDeadline)) {
    case EProgress::kWhole:
      return socketOf(connection);
    case EProgress::kFailed:
      return std::nullopt;
    default:
      m_poller->adopt(std::move(accepted));
      return std::nullopt;
  }
}

// With m_mutex held, by a worker that is about to be busy or to end: no connection may wait in the backlog for want
// of a worker in accept.
void CConnectionPool::keepOneAccepting() {
  if (m_accepting > 0 || m_isStopping)
    return;
  if (!m_waiting.empty()) {
    auto* const waiting = m_waiting.back();
    m_waiting.pop_back();
    waiting->toAccept = true;
    waiting->woken.notify_one();
  } else if (m_serving == m_workers.size() && m_workers.size() < m_maximumWorkers) {
    try {
      addWorker(EWay::kAccepted);
    } catch (const std::system_error& error) {
      VIRELO_LOG(warning) << "Fail to start another web server thread : " << error.what();
    }
  }
}

// With m_mutex held.
bool CConnectionPool::isSpare() const {
  return m_workers.size() - m_serving > kSpareWorkers || m_workers.size() > m_maximumWorkers;
}

// Serves with m_mutex released, and tells whether the worker is no longer needed.
bool CConnectionPool::serve(std::unique_lock<std::mutex>& lock, std::optional<Poco::Net::StreamSocket> socket) {
  if (m_isStopping)
    return true;

  // POCO closes its descriptor when it sees fit, and the number is then reused: stop needs one that stays this
  // socket's.
  std::optional<CDescriptor> descriptor(std::in_place, ::fcntl(socket->impl()->sockfd(), F_DUPFD_CLOEXEC, 0));
  m_connections.insert(descriptor->get());
  ++m_serving;
  keepOneAccepting();
  lock.unlock();

  m_serve(*socket);
  socket.reset();
  closeGently(descriptor->get());

  lock.lock();
  m_connections.erase(descriptor->get());
  --m_serving;
  lock.unlock();
  descriptor.reset();  // the connection's last descriptor, whose close lingers until the client has taken the end
  lock.lock();
  return isSpare();
}

// The client may still be sending a body that was refused unread.
void CConnectionPool::closeGently(int descriptor) {
  int unread = 0;
  if (::ioctl(descriptor, FIONREAD, &unread) == 0 && unread > 0 && ::shutdown(descriptor, SHUT_WR) == 0) {
    const auto lingering = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (lingering >= 0)
      m_poller->closeGently(lingering);
  }
}

void CConnectionPool::retire(std::unique_lock<std::mutex>& lock, Workers::iterator self) {
  auto previous = std::exchange(m_lastRetired, std::move(*self));
  m_workers.erase(self);
  keepOneAccepting();
  m_changed.notify_all();
  lock.unlock();
  if (previous.joinable())
    previous.join();
}

}  // namespace web::poco
