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

// Out of descriptors, with no waiting connection to give up, accepting pauses for as long.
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

bool isOutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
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
  bool hadHead = false;
  bool isClosing = false;  // answered, with the rest of what the client sends to be read and dropped
};

enum class EReceived { kSome, kNothingYet, kEnd, kFailure };

}  // namespace

/// Runs on its own thread; only stop() may be called from another.
class CConnectionPool::CPoller {
public:
  using Hand = std::function<void(Poco::Net::StreamSocket)>;

  CPoller(int listener, const ConnectionLimits& limits, Poco::Net::Context::Ptr tls, Hand hand)
      : m_listener(listener), m_limits(limits), m_tls(std::move(tls)), m_hand(std::move(hand)) {
    ::fcntl(m_listener, F_SETFL, ::fcntl(m_listener, F_GETFL) | O_NONBLOCK);
    watch(m_wake.get(), EPOLL_CTL_ADD, EPOLLIN);
    watch(m_listener, EPOLL_CTL_ADD, EPOLLIN);
  }

  ~CPoller() {
    for (const auto descriptor : m_toClose)
      ::close(descriptor);
  }

  void run();

  /// Any thread may call.
  void stop() {
    m_stopRequested = true;
    wake();
  }

  /// Takes a connection that has had its answer, and closes it once the client has stopped sending: closed before,
  /// it would be reset, and the client might lose the answer. Any thread may call.
  void closeGently(int descriptor) {
    {
      const std::lock_guard lock(m_mutex);
      if (!m_stopRequested) {
        m_toClose.push_back(descriptor);
        descriptor = -1;
      }
    }
    if (descriptor >= 0)
      ::close(descriptor);
    wake();
  }

private:
  using Connections = std::list<Pending>;  // oldest first, which is the order of their deadlines too

  void watch(int descriptor, int operation, std::uint32_t events) const {
    epoll_event event{};
    event.events = events;
    event.data.fd = descriptor;
    if (::epoll_ctl(m_epoll.get(), operation, descriptor, &event) != 0)
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
  }

  void takeThoseToClose();
  void acceptAll();
  void add(int descriptor, bool isClosing = false);
  void drain(Connections::iterator connection);
  void onReady(Connections::iterator connection);
  bool shakeHands(Connections::iterator connection);
  EReceived receive(Pending& connection, char* block, std::size_t& size) const;
  void handOver(Connections::iterator connection);
  void drop(Connections::iterator connection);
  void expire();
  int waitingTime() const;

  const int m_listener;
  const ConnectionLimits m_limits;
  const Poco::Net::Context::Ptr m_tls;
  const Hand m_hand;
  const CDescriptor m_epoll{::epoll_create1(EPOLL_CLOEXEC)};
  const CDescriptor m_wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  Connections m_pending;
  std::unordered_map<int, Connections::iterator> m_byDescriptor;
  std::optional<Clock::time_point> m_acceptingPausedUntil;
  bool m_isStopping = false;

  std::atomic<bool> m_stopRequested = false;
  std::mutex m_mutex;  // guards m_toClose
  std::vector<int> m_toClose;
};

void CConnectionPool::CPoller::run() {
  std::array<epoll_event, kEventsAtOnce> events{};
  while (!m_isStopping) {
    const auto count = ::epoll_wait(m_epoll.get(), events.data(), kEventsAtOnce, waitingTime());
    for (int index = 0; index < count; ++index) {
      const auto descriptor = events[static_cast<std::size_t>(index)].data.fd;
      try {
        if (descriptor == m_wake.get())
          takeThoseToClose();
        else if (descriptor == m_listener)
          acceptAll();
        else if (const auto found = m_byDescriptor.find(descriptor); found != m_byDescriptor.end())
          onReady(found->second);
      } catch (const std::exception& exception) {
        VIRELO_LOG(error) << "Fail to take a web connection : " << shared::exception::describe(exception);
      }
    }
    expire();
  }
  m_byDescriptor.clear();
  m_pending.clear();
}

void CConnectionPool::CPoller::takeThoseToClose() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(m_wake.get(), &count, sizeof count);
  std::vector<int> descriptors;
  {
    const std::lock_guard lock(m_mutex);
    descriptors.swap(m_toClose);
  }
  for (const auto descriptor : descriptors)
    add(descriptor, /*isClosing*/ true);
  m_isStopping = m_stopRequested;
}

void CConnectionPool::CPoller::acceptAll() {
  while (true) {
    const auto descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor >= 0) {
      add(descriptor);
      continue;
    }

    const auto error = errno;
    if (error == EINTR || error == ECONNABORTED)
      continue;
    if (error == EAGAIN || error == EWOULDBLOCK)
      return;
    if (isOutOfDescriptors(error) && !m_pending.empty()) {
      VIRELO_LOG(debug) << "Out of descriptors, the web connection that has waited longest is closed";
      drop(m_pending.begin());
      continue;
    }
    if (!m_isStopping)
      VIRELO_LOG(error) << "Fail to accept a web connection : " << std::system_category().message(error);
    watch(m_listener, EPOLL_CTL_DEL, 0);
    m_acceptingPausedUntil = Clock::now() + kPauseAfterFailure;
    return;
  }
}

void CConnectionPool::CPoller::add(int descriptor, bool isClosing) {
  SSL* session = nullptr;
  if (m_tls && !isClosing) {
    session = SSL_new(m_tls->sslContext());
    if (!session || SSL_set_fd(session, descriptor) != 1) {
      SSL_free(session);
      ::close(descriptor);
      VIRELO_LOG(error) << "Fail to begin a TLS session : " << ERR_error_string(ERR_get_error(), nullptr);
      return;
    }
    SSL_set_accept_state(session);
  }

  const int noDelay = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  m_pending.emplace_back(descriptor, session, m_limits.maximumBodySize, Clock::now() + m_limits.requestDeadline);
  m_pending.back().isClosing = isClosing;
  m_byDescriptor[descriptor] = std::prev(m_pending.end());
  watch(descriptor, EPOLL_CTL_ADD, EPOLLIN);

  if (m_pending.size() > m_limits.maximumPending) {
    VIRELO_LOG(debug) << "Too many web connections wait for their request, the oldest is closed";
    drop(m_pending.begin());
  }
}

void CConnectionPool::CPoller::onReady(Connections::iterator connection) {
  if (connection->isClosing)
    return drain(connection);
  if (!shakeHands(connection))
    return;

  auto& request = connection->request;
  std::array<char, kBlockSize> block{};
  while (!request.isWhole()) {
    std::size_t size = block.size();
    const auto received = receive(*connection, block.data(), size);
    if (received == EReceived::kNothingYet)
      return;
    if (received != EReceived::kSome) {
      // A client may end its sending once the request is out; what is missing of the body is then for its handler
      // to tell.
      if (received == EReceived::kEnd && request.hasHead())
        break;
      return drop(connection);
    }

    request.append(block.data(), size);
    if (request.isOversized())
      return drop(connection);
    if (request.takeContinue()) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      const auto sent = connection->session
                            ? SSL_write(connection->session, kContinue.data(), static_cast<int>(kContinue.size()))
                            : ::send(connection->descriptor, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
      if (sent != static_cast<int>(kContinue.size()))
        return drop(connection);
    }
    if (request.hasHead() && !std::exchange(connection->hadHead, true)) {
      connection->deadline = Clock::now() + m_limits.requestDeadline;
      m_pending.splice(m_pending.end(), m_pending, connection);
    }
  }
  handOver(connection);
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
      return;
    return drop(connection);
  }
}

// True once the session is set up, if there is one.
bool CConnectionPool::CPoller::shakeHands(Connections::iterator connection) {
  auto* const session = connection->session;
  if (!session || SSL_is_init_finished(session))
    return true;

  ERR_clear_error();
  const auto result = SSL_do_handshake(session);
  if (result == 1) {
    watch(connection->descriptor, EPOLL_CTL_MOD, EPOLLIN);
    return true;
  }

  const auto error = SSL_get_error(session, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    watch(connection->descriptor, EPOLL_CTL_MOD, error == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
    return false;
  }
  VIRELO_LOG(debug) << "TLS handshake failed : " << ERR_error_string(ERR_get_error(), nullptr);
  drop(connection);
  return false;
}

EReceived CConnectionPool::CPoller::receive(Pending& connection, char* block, std::size_t& size) const {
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

void CConnectionPool::CPoller::handOver(Connections::iterator connection) {
  watch(connection->descriptor, EPOLL_CTL_DEL, 0);
  const auto descriptor = std::exchange(connection->descriptor, -1);
  auto* const session = std::exchange(connection->session, nullptr);
  auto request = connection->request.take();
  m_byDescriptor.erase(descriptor);
  m_pending.erase(connection);

  // POCO asks for a bare pointer, which the socket then owns.
  m_hand(Poco::Net::StreamSocket(new CClientSocketImpl(descriptor, session, std::move(request))));
}

void CConnectionPool::CPoller::drop(Connections::iterator connection) {
  m_byDescriptor.erase(connection->descriptor);
  m_pending.erase(connection);
}

void CConnectionPool::CPoller::expire() {
  const auto now = Clock::now();
  while (!m_pending.empty() && m_pending.front().deadline <= now) {
    VIRELO_LOG(debug) << "A web client is closed, as its request has not come in time";
    drop(m_pending.begin());
  }

  if (m_acceptingPausedUntil && *m_acceptingPausedUntil <= now) {
    m_acceptingPausedUntil.reset();
    watch(m_listener, EPOLL_CTL_ADD, EPOLLIN);
  }
}

// In milliseconds, up to the next deadline; -1 for none.
int CConnectionPool::CPoller::waitingTime() const {
  std::optional<Clock::time_point> next;
  if (!m_pending.empty())
    next = m_pending.front().deadline;
  if (m_acceptingPausedUntil && (!next || *m_acceptingPausedUntil < *next))
    next = m_acceptingPausedUntil;
  if (!next)
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

CConnectionPool::CConnectionPool(const Poco::Net::ServerSocket& listener, std::size_t maximumWorkers, Serve serve,
                                 const ConnectionLimits& limits, Poco::Net::Context::Ptr tls)
    : m_listener(listener),
      m_maximumWorkers(maximumWorkers),
      m_serve(std::move(serve)),
      m_poller(std::make_unique<CPoller>(m_listener.impl()->sockfd(), limits, std::move(tls),
                                         [this](Poco::Net::StreamSocket socket) { hand(std::move(socket)); })) {}

CConnectionPool::~CConnectionPool() {
  stop();
}

void CConnectionPool::start() {
  m_polling = std::thread([this] {
    shared::CLog::setThreadName("Web connections");
    m_poller->run();
  });
}

void CConnectionPool::stop() {
  m_poller->stop();
  if (m_polling.joinable())
    m_polling.join();

  std::unique_lock lock(m_mutex);
  m_isStopping = true;
  ::shutdown(m_listener.impl()->sockfd(), SHUT_RDWR);
  for (const int descriptor : m_connections)
    abortConnection(descriptor);
  m_ready.clear();
  m_work.notify_all();

  m_retired.wait(lock, [this] { return m_workers.empty(); });
  auto last = std::move(m_lastRetired);
  lock.unlock();
  if (last.joinable())
    last.join();
}

void CConnectionPool::hand(Poco::Net::StreamSocket socket) {
  const std::lock_guard lock(m_mutex);
  if (m_isStopping)
    return;

  m_ready.push_back(std::move(socket));
  try {
    if (m_ready.size() > m_idleWorkers && m_workers.size() < m_maximumWorkers)
      addWorker();
  } catch (const std::system_error& error) {
    VIRELO_LOG(warning) << "Fail to start another web server thread : " << error.what();
  }
  m_work.notify_one();
}

void CConnectionPool::addWorker() {
  Workers added(1);
  added.front() = std::thread(&CConnectionPool::work, this, added.begin());
  m_workers.splice(m_workers.end(), added);
  ++m_idleWorkers;
}

void CConnectionPool::work(Workers::iterator self) {
  blockBrokenPipeSignal();
  std::unique_lock lock(m_mutex);
  do {
    m_work.wait(lock, [this] { return m_isStopping || !m_ready.empty(); });
    if (m_isStopping)
      break;
    --m_idleWorkers;
    try {
      serveNextConnection(lock);
    } catch (const std::exception& exception) {
      VIRELO_LOG(error) << "Fail to serve a web connection : " << shared::exception::describe(exception);
    }
    ++m_idleWorkers;
  } while (m_idleWorkers <= kSpareWorkers);
  --m_idleWorkers;
  retire(self, lock);
}

void CConnectionPool::serveNextConnection(std::unique_lock<std::mutex>& lock) {
  std::optional<Poco::Net::StreamSocket> socket(std::move(m_ready.front()));
  m_ready.pop_front();

  // POCO closes its descriptor when it sees fit, and the number is then reused: stop needs one that stays this
  // socket's.
  const CDescriptor descriptor(::fcntl(socket->impl()->sockfd(), F_DUPFD_CLOEXEC, 0));
  m_connections.insert(descriptor.get());
  lock.unlock();
  shared::CLog::setThreadName("Web server");
  m_serve(*socket);
  socket.reset();  // closed before stop can miss it

  // The client may still be sending a body that was refused unread.
  int unread = 0;
  if (::ioctl(descriptor.get(), FIONREAD, &unread) == 0 && unread > 0 && ::shutdown(descriptor.get(), SHUT_WR) == 0) {
    const auto lingering = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 0);
    if (lingering >= 0)
      m_poller->closeGently(lingering);
  }
  lock.lock();
  m_connections.erase(descriptor.get());
}

void CConnectionPool::retire(Workers::iterator self, std::unique_lock<std::mutex>& lock) {
  auto previous = std::exchange(m_lastRetired, std::move(*self));
  m_workers.erase(self);
  m_retired.notify_all();
  lock.unlock();
  if (previous.joinable())
    previous.join();
}

}  // namespace web::poco
