#include "server/web/edge/EventLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "server/web/edge/Transport.h"
#include "server/web/http/Framing.h"
#include "server/web/http/RequestParser.h"
#include "server/web/http/Upgrade.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::edge {
namespace {

constexpr std::uint64_t kListenerId = 0;
constexpr std::uint64_t kInboxId = ~std::uint64_t{0};
constexpr int kEventsAtOnce = 64;
constexpr int kAcceptedAtOnce = 64;
constexpr std::size_t kBlockSize = 16 * 1024;
// Read at one turn, so that a client that floods keeps the others neither from their turns nor from their deadlines.
constexpr std::size_t kMostReadAtOnce = 64 * 1024;
// An answer's body is pulled from its source once less than this waits to be sent, a piece at a time.
constexpr std::size_t kLowMark = 16 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::size_t kMostWrittenAtOnce = 1024 * 1024;
// What an upgraded connection may have waiting to be sent, its answers to what the client sends among it: past it, the
// loop reads no more from the client until it takes some.
constexpr std::size_t kMostWaiting = 64 * 1024;
constexpr int kUpgradedSendBuffer = 64 * 1024;

constexpr std::string_view kPlainHttpOnTlsPort = "This port speaks HTTPS only.\n";

std::string peerOf(const sockaddr_in& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size());
  return text.data();
}

}  // namespace

/// What a worker or a posting thread hands the loop.
struct CEventLoop::Event {
  enum class EKind { kAdmitted, kAnswer, kPiece, kFeed };

  Event(EKind what, std::uint64_t connection) : kind(what), id(connection) {}

  EKind kind;
  std::uint64_t id;
  http::Answer answer;
  std::string piece;
  bool isLast = false;
  bool hasFailed = false;  // of a piece, or of a head, which is then refused with the answer
};

/// Events for the loop, from any thread; the loop wakes at the first of them.
class CEventLoop::Inbox {
public:
  int descriptor() const { return m_signal.get(); }

  void push(Event event) {
    {
      const std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(event));
      if (m_events.size() > 1)
        return;
    }
    ::eventfd_write(m_signal.get(), 1);
  }

  void wake() const { ::eventfd_write(m_signal.get(), 1); }

  std::vector<Event> take() {
    eventfd_t ignored = 0;
    ::eventfd_read(m_signal.get(), &ignored);
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }

private:
  const CDescriptor m_signal{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex m_mutex;  // guards m_events
  std::vector<Event> m_events;
};

// A connection waits for its next request (reading, and idle until its first byte), or has its head judged
// (admitting), or its request with a worker (handling); bytes wait in its buffers only while its state is one of those
// that take them: a head and at most a read past it in `input`, a body within the budget, an answer in `output`.
struct CEventLoop::Connection {
  enum class EState { kHandshake, kReading, kAdmitting, kHandling, kWriting, kUpgraded, kDraining };

  Connection(std::uint64_t number, int descriptor, SSL_CTX* tls, std::string address,
             const http::CRequestParser::Limits& limits)
      : id(number), transport(descriptor, tls), peer(std::move(address)), parser(limits) {}

  bool isPending() const {
    return state == EState::kHandshake || state == EState::kReading || state == EState::kAdmitting;
  }
  std::size_t unsent() const { return output.size() - sent; }

  const std::uint64_t id;
  CTransport transport;
  const std::string peer;
  EState state = EState::kHandshake;
  http::CRequestParser parser;
  bool hasReceived = false;  // of the request under way
  bool hasAnswered = false;  // a request before it
  bool isAdmitted = false;   // its head, so that its body may be read
  http::Asked asked;
  bool isWhole = false;      // the request was read to its end, and the client may close at once
  bool closes = true;        // once the answer is sent
  bool isHanded = false;     // to a worker, whose answer has not come yet
  std::size_t bodyHeld = 0;  // of the budget
  std::string input;         // what came past the request or its head, which may be the next or a websocket's frames
  std::string output;
  std::size_t sent = 0;
  std::shared_ptr<http::IBodySource> source;  // shared with the worker that pulls it
  bool isChunked = false;
  bool isPulling = false;
  std::shared_ptr<http::IUpgrade> upgrade;
  Clock::time_point progressDeadline;  // of the output, while some waits
  std::optional<Clock::time_point> deadline;
  std::optional<Clock::time_point> idleSince;
  std::optional<std::uint32_t> watched;  // the poll's events, while it is watched
};

CEventLoop::CEventLoop(int listener, SSL_CTX* tls, http::IRequestHandler& handler, CWorkers& workers,
                       CBodyBudget& bodies, const ConnectionLimits& limits, std::string server, Now now)
    : m_listener(listener),
      m_tls(tls),
      m_handler(handler),
      m_limits(limits),
      m_server(std::move(server)),
      m_now(std::move(now)),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_inbox(std::make_shared<Inbox>()),
      m_workers(workers),
      m_bodies(bodies),
      m_block(kBlockSize) {
  m_bodies.onRoom([inbox = m_inbox] { inbox->wake(); });
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;  // one loop wakes for a connection
  event.data.u64 = kListenerId;
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_listener, &event) != 0)
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  event.events = EPOLLIN;
  event.data.u64 = kInboxId;
  if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_inbox->descriptor(), &event) != 0)
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

CEventLoop::~CEventLoop() {
  stop();
}

void CEventLoop::start() {
  m_thread = std::thread([this] {
    shared::CLog::setThreadName("Web server");
    run();
  });
}

void CEventLoop::stop() {
  if (!m_thread.joinable())
    return;
  m_inbox->push({Event::EKind::kFeed, kListenerId});  // the listener's id, which stops it
  m_thread.join();
  for (auto& [id, connection] : m_connections) {
    connection->transport.abandon();
    releaseBody(*connection);
  }
  m_connections.clear();
  m_deadlines.clear();
  m_idle.clear();
}

void CEventLoop::wake() {
  m_inbox->wake();
}

void CEventLoop::run() {
  std::array<epoll_event, kEventsAtOnce> events{};
  while (true) {
    const auto count = ::epoll_wait(m_epoll.get(), events.data(), kEventsAtOnce, waitingTime());
    for (int index = 0; index < count; ++index) {
      const auto id = events[static_cast<std::size_t>(index)].data.u64;
      if (id == kListenerId) {
        acceptAll();
      } else if (id == kInboxId) {
        // The budget wakes the loop this way when it has room again: the bodies that wait for it try once more.
        for (const auto starved : std::exchange(m_starved, {}))
          m_again.insert(starved);
        for (auto& event : m_inbox->take()) {
          if (event.id == kListenerId)
            return;
          guard(event.id, [&](Connection& connection) {
            if (event.kind == Event::EKind::kAdmitted)
              onAdmitted(connection, event);
            else if (event.kind == Event::EKind::kAnswer)
              answer(connection, std::move(event.answer));
            else if (event.kind == Event::EKind::kPiece)
              takePiece(connection, event);
            else if (connection.state == Connection::EState::kUpgraded)
              serveUpgraded(connection);
          });
        }
      } else {
        guard(id, [this](Connection& connection) { onReady(connection); });
      }
    }
    for (const auto id : std::exchange(m_again, {}))
      guard(id, [this](Connection& connection) { onReady(connection); });
    expire();
  }
}

// What fails while a connection is served ends that connection alone.
template <typename Action>
void CEventLoop::guard(std::uint64_t id, const Action& action) {
  const auto found = m_connections.find(id);
  if (found == m_connections.end())
    return;
  try {
    action(*found->second);
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to serve a web connection : " << shared::exception::describe(exception);
    if (const auto still = m_connections.find(id); still != m_connections.end())
      drop(*still->second, true);
  }
}

void CEventLoop::acceptAll() {
  for (int count = 0; count < kAcceptedAtOnce; ++count) {
    // With the workers that far behind, new connections wait in the backlog.
    if (m_handed >= m_limits.maximumHandled)
      return listen(false);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const auto descriptor =
        ::accept4(m_listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        // Until a connection ends, the waiting ones stay in the backlog.
        VIRELO_LOG(warning) << "No descriptor left for another web connection";
        listen(false);
      }
      return;
    }
    const int noDelay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    http::CRequestParser::Limits limits;
    limits.maximumBodySize = m_limits.maximumBodySize;
    std::unique_ptr<Connection> connection;
    try {
      connection = std::make_unique<Connection>(++m_lastId, descriptor, m_tls, peerOf(address), limits);
    } catch (const std::exception& exception) {  // the descriptor is closed
      VIRELO_LOG(error) << "Fail to take a web connection : " << shared::exception::describe(exception);
      continue;
    }
    auto& added = *connection;
    if (!m_tls)
      added.state = Connection::EState::kReading;
    m_connections.emplace(added.id, std::move(connection));
    ++m_pending;
    setDeadline(added, m_now() + m_limits.requestDeadline);
    if (m_pending > m_limits.maximumPending)
      dropOldestPending();
    // Most clients send their request with the connection's last packet.
    guard(added.id, [this](Connection& accepted) { onReady(accepted); });
  }
}

void CEventLoop::onReady(Connection& connection) {
  switch (connection.state) {
    case Connection::EState::kHandshake:
      return shakeHands(connection);
    case Connection::EState::kReading:
      return readRequest(connection);
    case Connection::EState::kWriting:
      return flush(connection);
    case Connection::EState::kUpgraded:
      return serveUpgraded(connection);
    case Connection::EState::kDraining:
      return drain(connection);
    case Connection::EState::kAdmitting:
    case Connection::EState::kHandling:
      return watch(connection, 0);
  }
}

void CEventLoop::shakeHands(Connection& connection) {
  switch (connection.transport.handshake()) {
    case EIo::kDone:
      connection.state = Connection::EState::kReading;
      return readRequest(connection);
    case EIo::kWantsRead:
      return watch(connection, EPOLLIN);
    case EIo::kWantsWrite:
      return watch(connection, EPOLLOUT);
    case EIo::kNotTls:
      connection.state = Connection::EState::kReading;
      return answerAtOnce(connection, 400, "text/plain", kPlainHttpOnTlsPort);
    case EIo::kEnd:
    case EIo::kFailed:
      return drop(connection, true);
  }
}

void CEventLoop::readRequest(Connection& connection) {
  // While the bodies under way hold the budget, the client's bytes wait in the system's buffers.
  if (connection.parser.isInBody() && connection.bodyHeld == 0) {
    const auto most = std::max<std::size_t>(connection.parser.mostOfBody(), 1);
    if (!m_bodies.take(most)) {
      m_starved.insert(connection.id);
      return watch(connection, 0);
    }
    connection.bodyHeld = most;
  }
  if (!connection.input.empty() && !parse(connection, std::exchange(connection.input, {})))
    return;
  for (std::size_t total = 0; total < kMostReadAtOnce;) {
    std::size_t got = 0;
    const auto outcome = connection.transport.read(m_block.data(), m_block.size(), got);
    if (outcome == EIo::kWantsRead || outcome == EIo::kWantsWrite)
      return watch(connection, outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT);
    // A client that leaves between its requests is in its right.
    if (outcome == EIo::kFailed || (outcome == EIo::kEnd && !connection.hasReceived))
      return drop(connection, outcome == EIo::kFailed || !connection.hasAnswered);
    if (outcome == EIo::kEnd) {
      connection.parser.end();
      return answerAtOnce(connection, connection.parser.verdict());
    }
    total += got;
    if (!parse(connection, std::string_view(m_block.data(), got)))
      return;
  }
  m_again.insert(connection.id);
}

// False once the request stops the reading: it is whole, or has its verdict, or its head is to be judged. What is not
// the request's then waits in the input.
bool CEventLoop::parse(Connection& connection, std::string_view bytes) {
  if (!std::exchange(connection.hasReceived, true) && connection.idleSince) {
    endIdleness(connection);
    setDeadline(connection, m_now() + m_limits.requestDeadline);
  }
  const auto hadHead = connection.parser.hasHead();
  const auto taken = connection.parser.feed(bytes, connection.isAdmitted ? std::string_view::npos : 0);
  if (const auto verdict = connection.parser.verdict()) {
    answerAtOnce(connection, verdict);
    return false;
  }
  if (connection.parser.isWhole()) {
    connection.input.assign(bytes.substr(taken));
    hand(connection);
    return false;
  }
  if (!hadHead && connection.parser.hasHead()) {
    connection.input.assign(bytes.substr(taken));
    admit(connection);
    return false;
  }
  return true;
}

// A head with a body is judged on a worker, as the login may take its time; the body waits meanwhile.
void CEventLoop::admit(Connection& connection) {
  auto head = std::make_shared<http::Request>(connection.parser.head());
  head->peer = connection.peer;
  head->isSecure = connection.transport.isSecure();
  connection.state = Connection::EState::kAdmitting;
  connection.isHanded = true;
  ++m_handed;
  setDeadline(connection, Clock::time_point::max());

  m_workers.submit([inbox = m_inbox, &handler = m_handler, id = connection.id, head] {
    Event event{Event::EKind::kAdmitted, id};
    try {
      if (auto refusal = handler.admit(*head)) {
        event.answer = std::move(*refusal);
        event.hasFailed = true;
      }
    } catch (const std::exception& exception) {
      VIRELO_LOG(error) << "Fail to judge [" << head->method << "] " << head->target << " : "
                        << shared::exception::describe(exception);
      event.answer = http::Answer{500};
      event.hasFailed = true;
    }
    inbox->push(std::move(event));
  });
}

void CEventLoop::onAdmitted(Connection& connection, Event& event) {
  if (connection.state != Connection::EState::kAdmitting)
    return;
  connection.isHanded = false;
  --m_handed;
  listen(true);
  if (event.hasFailed) {
    // Its body is never kept: after the refusal the connection closes, and what the client still sends is dropped.
    const auto& head = connection.parser.head();
    connection.asked = {head.minorVersion, head.method == "HEAD", false};
    connection.input.clear();
    connection.isWhole = false;
    return answerAtOnce(connection, std::move(event.answer));
  }
  connection.isAdmitted = true;
  connection.state = Connection::EState::kReading;
  if (connection.parser.takeContinue()) {
    std::size_t ignored = 0;  // a few bytes, which the socket takes whole
    connection.transport.write("HTTP/1.1 100 Continue\r\n\r\n", ignored);
  }
  setDeadline(connection, m_now() + m_limits.requestDeadline);  // the body's own
  readRequest(connection);
}

void CEventLoop::hand(Connection& connection) {
  auto request = std::make_shared<http::Request>(connection.parser.take());
  request->peer = connection.peer;
  request->isSecure = connection.transport.isSecure();
  request->isAdmitted = connection.isAdmitted;
  connection.isWhole = !request->isBodyTooLarge;
  connection.asked = {request->minorVersion, request->method == "HEAD",
                      connection.isWhole && http::asksToKeepOpen(*request)};
  connection.state = Connection::EState::kHandling;
  connection.isHanded = true;
  ++m_handed;
  --m_pending;
  setDeadline(connection, Clock::time_point::max());

  m_workers.submit([inbox = m_inbox, &handler = m_handler, id = connection.id, request] {
    Event event{Event::EKind::kAnswer, id};
    try {
      event.answer = handler.handle(*request);
    } catch (const std::exception& exception) {
      VIRELO_LOG(error) << "Fail to answer [" << request->method << "] " << request->target << " : "
                        << shared::exception::describe(exception);
      event.answer = http::Answer{500};
    }
    inbox->push(std::move(event));
  });
}

// An answer that no handler made ends the connection.
void CEventLoop::answerAtOnce(Connection& connection, http::Answer answer) {
  if (connection.isPending())
    --m_pending;
  connection.state = Connection::EState::kHandling;
  connection.asked.keepsOpen = false;
  this->answer(connection, std::move(answer));
}

void CEventLoop::answerAtOnce(Connection& connection, int status, std::string_view contentType, std::string_view body) {
  http::Answer verdict{status};
  if (!contentType.empty())
    verdict.set("Content-Type", contentType);
  verdict.body = body;
  answerAtOnce(connection, std::move(verdict));
}

void CEventLoop::answer(Connection& connection, http::Answer answer) {
  if (connection.state != Connection::EState::kHandling)
    return;
  if (std::exchange(connection.isHanded, false)) {
    --m_handed;
    listen(true);
  }
  releaseBody(connection);
  connection.output.clear();
  const auto framing = http::writeHead(answer, connection.asked, m_server, connection.output);
  connection.closes = framing.closes;
  connection.isChunked = framing.isChunked;
  connection.source = framing.hasBody ? std::move(answer.source) : nullptr;
  connection.upgrade = answer.status == 101 ? std::move(answer.upgrade) : nullptr;
  connection.sent = 0;
  connection.state = Connection::EState::kWriting;
  connection.progressDeadline = m_now() + m_limits.answerTimeout;
  setDeadline(connection, connection.progressDeadline);
  flush(connection);
}

// Writes what the socket takes, pulling the body's next piece whenever less than the low mark waits.
void CEventLoop::flush(Connection& connection) {
  for (std::size_t written = 0;;) {
    if (connection.source && !connection.isPulling && connection.unsent() < kLowMark && !refill(connection))
      return;
    if (connection.unsent() == 0) {
      if (connection.isPulling)
        return watch(connection, reading(connection));
      if (connection.source)
        continue;
      break;
    }
    if (written >= kMostWrittenAtOnce) {
      m_again.insert(connection.id);
      return;
    }

    std::size_t sent = 0;
    const auto outcome = connection.transport.write(std::string_view(connection.output).substr(connection.sent), sent);
    if (sent > 0) {
      connection.sent += sent;
      written += sent;
      connection.progressDeadline = m_now() + m_limits.answerTimeout;
      if (connection.state == Connection::EState::kWriting)
        setDeadline(connection, connection.progressDeadline);
    }
    if (outcome == EIo::kFailed || outcome == EIo::kEnd)
      return drop(connection, true);
    if (outcome != EIo::kDone)
      return watch(connection, reading(connection) | (outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT));
  }
  connection.output.clear();
  connection.sent = 0;
  if (connection.state == Connection::EState::kWriting)
    finishAnswer(connection);
}

// Reads the next piece of the body when that never waits, else has a worker pull it. False once the connection is
// over.
bool CEventLoop::refill(Connection& connection) {
  if (!connection.source->isQuick()) {
    pull(connection);
    return true;
  }
  Event event{Event::EKind::kPiece, connection.id};
  try {
    event.isLast = !connection.source->read(event.piece, kPieceSize);
  } catch (const std::exception& exception) {
    VIRELO_LOG(warning) << "An answer is cut short : " << shared::exception::describe(exception);
    drop(connection, true);
    return false;
  }
  append(connection, event);
  return true;
}

void CEventLoop::pull(Connection& connection) {
  if (connection.isPulling)
    return;
  // The client is not to blame while the source takes its time.
  connection.isPulling = true;
  if (connection.state == Connection::EState::kWriting)
    setDeadline(connection, Clock::time_point::max());
  m_workers.submit([inbox = m_inbox, source = connection.source, id = connection.id] {
    Event event{Event::EKind::kPiece, id};
    try {
      event.isLast = !source->read(event.piece, kPieceSize);
    } catch (const std::exception& exception) {
      VIRELO_LOG(warning) << "An answer is cut short : " << shared::exception::describe(exception);
      event.hasFailed = true;
    }
    inbox->push(std::move(event));
  });
}

void CEventLoop::takePiece(Connection& connection, Event& event) {
  connection.isPulling = false;
  if (event.hasFailed)
    return drop(connection, true);
  connection.progressDeadline = m_now() + m_limits.answerTimeout;
  setDeadline(connection, connection.progressDeadline);
  append(connection, event);
  flush(connection);
}

void CEventLoop::append(Connection& connection, Event& event) {
  connection.output.erase(0, connection.sent);
  connection.sent = 0;
  if (connection.isChunked && !event.piece.empty())
    http::appendChunk(event.piece, connection.output);
  else
    connection.output.append(event.piece);
  if (event.isLast) {
    connection.source.reset();
    if (connection.isChunked)
      http::appendChunk({}, connection.output);
  }
}

void CEventLoop::finishAnswer(Connection& connection) {
  connection.source.reset();
  if (connection.upgrade) {
    // The protocol's own bound is then what a client may fall behind by.
    connection.transport.limitSendBuffer(kUpgradedSendBuffer);
    connection.state = Connection::EState::kUpgraded;
    connection.upgrade->start(m_now(), [inbox = m_inbox, id = connection.id] {
      inbox->push({Event::EKind::kFeed, id});
    });
    // The time comes first, then the answers to what the client sent with its request.
    connection.upgrade->produce(connection.output, kLowMark, m_now());
    connection.upgrade->receive(std::exchange(connection.input, {}), connection.output, m_now());
    return serveUpgraded(connection);
  }
  if (!connection.closes)
    return awaitNextRequest(connection);

  // Closed with nothing unread, the connection ends in good order; else the client might lose its answer to a reset,
  // so what it still sends is read and dropped first.
  connection.transport.finishSending();
  if (connection.isWhole && connection.input.empty() && !connection.transport.hasBuffered())
    return drop(connection, false);
  connection.state = Connection::EState::kDraining;
  setDeadline(connection, m_now() + m_limits.requestDeadline);
  drain(connection);
}

// Idle from now until its next request's first byte, which may have come already.
void CEventLoop::awaitNextRequest(Connection& connection) {
  connection.state = Connection::EState::kReading;
  connection.parser.reset();
  connection.hasReceived = false;
  connection.hasAnswered = true;
  connection.isAdmitted = false;
  connection.asked = {};
  connection.sent = 0;
  connection.output.clear();
  if (connection.output.capacity() > kLowMark)
    connection.output = std::string();  // an idle connection holds nothing of a large answer
  connection.idleSince = m_now();
  m_idle.emplace(*connection.idleSince, connection.id);
  setDeadline(connection, *connection.idleSince + m_limits.idleDeadline);
  const auto id = connection.id;
  if (++m_pending > m_limits.maximumPending)
    dropOldestPending();
  if (!m_connections.count(id))
    return;
  if (!connection.input.empty() || connection.transport.hasBuffered())
    return readRequest(connection);
  watch(connection, EPOLLIN);
}

// Past its bound of bytes waiting to be sent, or once its protocol is over, the client is read no more: what it sends
// then waits in the system's buffers, and the loop is woken only by what it takes.
std::uint32_t CEventLoop::reading(const Connection& connection) const {
  if (connection.state != Connection::EState::kUpgraded)
    return 0;
  return !connection.upgrade->isOver() && connection.unsent() < kMostWaiting ? std::uint32_t{EPOLLIN} : 0u;
}

void CEventLoop::serveUpgraded(Connection& connection) {
  auto& upgrade = *connection.upgrade;
  const auto now = m_now();
  for (std::size_t total = 0; total < kMostReadAtOnce && reading(connection);) {
    std::size_t got = 0;
    const auto outcome = connection.transport.read(m_block.data(), m_block.size(), got);
    if (outcome == EIo::kFailed || outcome == EIo::kEnd) {
      upgrade.end();
      break;
    }
    if (outcome != EIo::kDone)
      break;
    total += got;
    connection.output.erase(0, std::exchange(connection.sent, 0));
    upgrade.receive(std::string_view(m_block.data(), got), connection.output, now);
    if (total >= kMostReadAtOnce)
      m_again.insert(connection.id);
  }
  // What is due is taken a low mark at a time. A queue wakes the loop only once it is no longer empty, so while the
  // socket takes all, the next part follows at once.
  for (std::size_t written = 0;;) {
    // A client that reads slowly never empties its output, which would otherwise keep all that it was ever sent.
    connection.output.erase(0, std::exchange(connection.sent, 0));
    upgrade.produce(connection.output, kLowMark, now);
    const auto produced = connection.output.size();
    if (produced == 0)
      break;
    flush(connection);
    if (!m_connections.count(connection.id))
      return;
    if (connection.unsent() > 0 || produced < kLowMark || upgrade.isOver())
      break;
    if ((written += produced) >= kMostWrittenAtOnce) {
      m_again.insert(connection.id);
      break;
    }
  }
  if (upgrade.isOver() && connection.unsent() == 0) {
    connection.upgrade.reset();
    connection.isWhole = true;
    connection.closes = true;
    connection.state = Connection::EState::kWriting;
    return finishAnswer(connection);
  }
  if (connection.unsent() == 0) {
    // Given back, so that a hundred quiet clients hold nothing of the bursts that they once had to send.
    connection.output = std::string();
    connection.sent = 0;
  }
  if (reading(connection) && connection.transport.hasBuffered())
    m_again.insert(connection.id);
  const auto waitsToSend = connection.unsent() > 0;
  watch(connection, reading(connection) | (waitsToSend ? EPOLLOUT : 0u));
  setDeadline(connection, waitsToSend ? std::min(upgrade.nextTime(), connection.progressDeadline) : upgrade.nextTime());
}

void CEventLoop::drain(Connection& connection) {
  for (std::size_t total = 0, got = 0; total < kMostReadAtOnce; total += got) {
    const auto outcome = connection.transport.read(m_block.data(), m_block.size(), got);
    if (outcome == EIo::kWantsRead || outcome == EIo::kWantsWrite)
      return watch(connection, EPOLLIN);
    if (outcome != EIo::kDone)
      return drop(connection, outcome != EIo::kEnd);
  }
  m_again.insert(connection.id);
}

void CEventLoop::expire() {
  const auto now = m_now();
  while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
    const auto id = m_deadlines.begin()->second;
    auto& connection = *m_connections.at(id);
    if (connection.state == Connection::EState::kUpgraded &&
        (connection.unsent() == 0 || now < connection.progressDeadline)) {
      connection.deadline.reset();
      m_deadlines.erase(m_deadlines.begin());
      guard(id, [this](Connection& due) { serveUpgraded(due); });
      continue;
    }
    if (connection.idleSince) {
      VIRELO_LOG(debug) << "A web client is closed, as it has sent no request for a while";
      drop(connection, false);
      continue;
    }
    if (connection.isPending())
      VIRELO_LOG(debug) << "A web client is closed, as its request has not come in time";
    else if (connection.state != Connection::EState::kDraining)
      VIRELO_LOG(debug) << "A web client is closed, as it does not take what it is sent";
    drop(connection, true);
  }
}

void CEventLoop::drop(Connection& connection, bool abandon) {
  if (abandon)
    connection.transport.abandon();
  if (connection.deadline)
    m_deadlines.erase({*connection.deadline, connection.id});
  if (connection.isPending())
    --m_pending;
  if (connection.isHanded)
    --m_handed;
  endIdleness(connection);
  releaseBody(connection);
  m_again.erase(connection.id);
  m_starved.erase(connection.id);
  m_connections.erase(connection.id);  // which closes its descriptor, and so takes it off the poll
  listen(true);
}

// Accepting again may fail again, for the same reason, and then stops once more.
void CEventLoop::listen(bool isOn) {
  if (isOn == m_isListening)
    return;
  if (!isOn) {
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_listener, nullptr);
    m_isListening = false;
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.u64 = kListenerId;
  m_isListening = ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_listener, &event) == 0;
}

void CEventLoop::dropOldestPending() {
  if (!m_idle.empty()) {
    VIRELO_LOG(debug) << "Too many web connections are open, the one idle the longest is closed";
    return drop(*m_connections.at(m_idle.begin()->second), false);
  }
  for (const auto& [deadline, id] : m_deadlines) {
    if (auto& connection = *m_connections.at(id); connection.isPending()) {
      VIRELO_LOG(debug) << "Too many web connections wait for their request, the oldest is closed";
      return drop(connection, true);
    }
  }
}

void CEventLoop::releaseBody(Connection& connection) {
  if (connection.bodyHeld > 0)
    m_bodies.release(std::exchange(connection.bodyHeld, 0));
}

void CEventLoop::endIdleness(Connection& connection) {
  if (connection.idleSince)
    m_idle.erase({*std::exchange(connection.idleSince, std::nullopt), connection.id});
}

// Level-triggered. A connection that waits for its handler stays watched as it was read, which most often it is again
// once answered; the first time that it wakes the loop meanwhile, with more bytes or a hang-up, it is watched no more.
void CEventLoop::watch(Connection& connection, std::uint32_t events) {
  if (connection.watched == events || (!connection.watched && events == 0))
    return;
  const auto descriptor = connection.transport.descriptor();
  if (events == 0) {
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, descriptor, nullptr);
    connection.watched.reset();
    return;
  }
  epoll_event event{};
  event.events = events;
  event.data.u64 = connection.id;
  if (::epoll_ctl(m_epoll.get(), connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event) != 0)
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  connection.watched = events;
}

void CEventLoop::setDeadline(Connection& connection, Clock::time_point deadline) {
  if (connection.deadline == deadline)
    return;
  if (connection.deadline)
    m_deadlines.erase({*connection.deadline, connection.id});
  connection.deadline.reset();
  if (deadline == Clock::time_point::max())
    return;
  connection.deadline = deadline;
  m_deadlines.emplace(deadline, connection.id);
}

// In milliseconds, up to the next deadline; -1 for none.
int CEventLoop::waitingTime() const {
  if (!m_again.empty())
    return 0;
  if (m_deadlines.empty())
    return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.begin()->first - m_now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace web::edge
