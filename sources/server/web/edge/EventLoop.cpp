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
#include "server/web/http/RequestParser.h"
#include "server/web/ws/Session.h"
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
constexpr int kWebSocketSendBuffer = 64 * 1024;

constexpr std::string_view kPlainHttpOnTlsPort = "This port speaks HTTPS only.\n";

std::string dateNow() {
  std::array<char, 64> text{};
  const auto now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  return {text.data(), std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts)};
}

std::string hex(std::size_t value) {
  std::array<char, 20> text{};
  return {text.data(), static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%zx", value))};
}

std::string peerOf(const sockaddr_in& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size());
  return text.data();
}

}  // namespace

/// What a worker or a posting thread hands the loop.
struct CEventLoop::Event {
  enum class EKind { kAnswer, kPiece, kFeed };

  Event(EKind what, std::uint64_t connection) : kind(what), id(connection) {}

  EKind kind;
  std::uint64_t id;
  http::Answer answer;
  std::string piece;
  bool isLast = false;
  bool hasFailed = false;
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

struct CEventLoop::Connection {
  enum class EState { kHandshake, kReading, kHandling, kWriting, kWebSocket, kDraining };

  Connection(std::uint64_t number, int descriptor, SSL_CTX* tls, std::string address,
             const http::CRequestParser::Limits& limits)
      : id(number), transport(descriptor, tls), peer(std::move(address)), parser(limits) {}

  bool isPending() const { return state == EState::kHandshake || state == EState::kReading; }
  std::size_t unsent() const { return output.size() - sent; }

  const std::uint64_t id;
  CTransport transport;
  const std::string peer;
  EState state = EState::kHandshake;
  http::CRequestParser parser;
  bool hasReceived = false;
  bool isHead = false;
  bool isWhole = false;   // the request was read to its end, and the client may close at once
  bool isHanded = false;  // to a worker, whose answer has not come yet
  std::string input;      // what came past the request, which a websocket's frames may be
  std::string output;
  std::size_t sent = 0;
  std::shared_ptr<http::IBodySource> source;  // shared with the worker that pulls it
  bool isChunked = false;
  bool isPulling = false;
  std::shared_ptr<ws::CSession> webSocket;
  Clock::time_point progressDeadline;  // of the output, while some waits
  std::optional<Clock::time_point> deadline;
  std::optional<std::uint32_t> watched;  // the poll's events, while it is watched
};

CEventLoop::CEventLoop(int listener, SSL_CTX* tls, http::IRequestHandler& handler, CWorkers& workers,
                       const ConnectionLimits& limits, std::string server, Now now)
    : m_listener(listener),
      m_tls(tls),
      m_handler(handler),
      m_limits(limits),
      m_server(std::move(server)),
      m_now(std::move(now)),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_inbox(std::make_shared<Inbox>()),
      m_workers(workers) {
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
  for (auto& [id, connection] : m_connections)
    connection->transport.abandon();
  m_connections.clear();
  m_deadlines.clear();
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
        for (auto& event : m_inbox->take()) {
          if (event.id == kListenerId)
            return;
          guard(event.id, [&](Connection& connection) {
            if (event.kind == Event::EKind::kAnswer)
              answer(connection, std::move(event.answer));
            else if (event.kind == Event::EKind::kPiece)
              takePiece(connection, event);
            else if (connection.state == Connection::EState::kWebSocket)
              serveWebSocket(connection);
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
    case Connection::EState::kWebSocket:
      return serveWebSocket(connection);
    case Connection::EState::kDraining:
      return drain(connection);
    case Connection::EState::kHandling:
      return;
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
  std::string block;
  for (std::size_t total = 0; total < kMostReadAtOnce;) {
    block.clear();
    const auto outcome = connection.transport.read(block, kBlockSize);
    if (outcome == EIo::kWantsRead || outcome == EIo::kWantsWrite)
      return watch(connection, outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT);
    if (outcome == EIo::kFailed || (outcome == EIo::kEnd && !connection.hasReceived))
      return drop(connection, true);
    if (outcome == EIo::kEnd) {
      connection.parser.end();
      return answerAtOnce(connection, connection.parser.verdict());
    }

    connection.hasReceived = true;
    total += block.size();
    const auto hadHead = connection.parser.hasHead();
    const auto taken = connection.parser.feed(block);
    if (const auto verdict = connection.parser.verdict())
      return answerAtOnce(connection, verdict);
    if (connection.parser.takeContinue()) {
      std::size_t ignored = 0;  // a few bytes, which the socket takes whole
      connection.transport.write("HTTP/1.1 100 Continue\r\n\r\n", ignored);
    }
    if (connection.parser.isWhole()) {
      connection.input.assign(block, taken);
      return hand(connection);
    }
    if (!hadHead && connection.parser.hasHead())
      setDeadline(connection, m_now() + m_limits.requestDeadline);  // the body's own
  }
  m_again.insert(connection.id);
}

void CEventLoop::hand(Connection& connection) {
  auto request = std::make_shared<http::Request>(connection.parser.take());
  request->peer = connection.peer;
  request->isSecure = connection.transport.isSecure();
  connection.isHead = request->method == "HEAD";
  connection.isWhole = !request->isBodyTooLarge;
  connection.state = Connection::EState::kHandling;
  connection.isHanded = true;
  ++m_handed;
  --m_pending;
  watch(connection, 0);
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

void CEventLoop::answerAtOnce(Connection& connection, int status, std::string_view contentType, std::string_view body) {
  if (connection.isPending())
    --m_pending;
  connection.state = Connection::EState::kHandling;
  http::Answer verdict{status};
  if (!contentType.empty())
    verdict.set("Content-Type", contentType);
  verdict.body = body;
  answer(connection, std::move(verdict));
}

void CEventLoop::answer(Connection& connection, http::Answer answer) {
  if (connection.state != Connection::EState::kHandling)
    return;
  if (std::exchange(connection.isHanded, false)) {
    --m_handed;
    listen(true);
  }
  const auto isUpgrade = answer.status == 101 && answer.webSocket;
  auto& head = connection.output;
  head = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(http::reasonOf(answer.status)) + "\r\n";
  for (const auto& [name, value] : answer.headers)
    head.append(name).append(": ").append(value).append("\r\n");
  head.append("Date: ").append(dateNow()).append("\r\n");
  if (!m_server.empty())
    head.append("Server: ").append(m_server).append("\r\n");

  const auto hasBody = answer.status >= 200 && answer.status != 204 && answer.status != 304;
  if (answer.source) {
    if (const auto size = answer.source->size())
      head.append("Content-Length: ").append(std::to_string(*size)).append("\r\n");
    else
      head.append("Transfer-Encoding: chunked\r\n");
    connection.isChunked = !answer.source->size();
  } else if (hasBody) {
    head.append("Content-Length: ").append(std::to_string(answer.body.size())).append("\r\n");
  }
  if (!isUpgrade)
    head.append("Connection: close\r\n");
  head.append("\r\n");

  if (!connection.isHead && hasBody) {
    head.append(answer.body);
    connection.source = std::move(answer.source);
  }
  connection.webSocket = isUpgrade ? std::move(answer.webSocket) : nullptr;
  connection.sent = 0;
  connection.state = Connection::EState::kWriting;
  connection.progressDeadline = m_now() + m_limits.answerTimeout;
  setDeadline(connection, connection.progressDeadline);
  flush(connection);
}

// Writes what the socket takes, pulling the body's next piece whenever less than the low mark waits.
void CEventLoop::flush(Connection& connection) {
  const auto reading = connection.state == Connection::EState::kWebSocket ? EPOLLIN : 0u;
  for (std::size_t written = 0;;) {
    if (connection.source && !connection.isPulling && connection.unsent() < kLowMark && !refill(connection))
      return;
    if (connection.unsent() == 0) {
      if (connection.isPulling)
        return watch(connection, reading);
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
      return watch(connection, reading | (outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT));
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
    connection.output.append(hex(event.piece.size())).append("\r\n").append(event.piece).append("\r\n");
  else
    connection.output.append(event.piece);
  if (event.isLast) {
    connection.source.reset();
    if (connection.isChunked)
      connection.output.append("0\r\n\r\n");
  }
}

void CEventLoop::finishAnswer(Connection& connection) {
  connection.source.reset();
  if (connection.webSocket) {
    // The session's own queue is then the bound of what a client may fall behind by.
    connection.transport.limitSendBuffer(kWebSocketSendBuffer);
    connection.state = Connection::EState::kWebSocket;
    connection.webSocket->start(m_now(), [inbox = m_inbox, id = connection.id] {
      inbox->push({Event::EKind::kFeed, id});
    });
    // The time comes first, then the answers to what the client sent with its request.
    connection.webSocket->produce(connection.output, kLowMark, m_now());
    connection.webSocket->receive(std::exchange(connection.input, {}), connection.output, m_now());
    return serveWebSocket(connection);
  }

  // Closed with nothing unread, the connection ends in good order; else the client might lose its answer to a reset,
  // so what it still sends is read and dropped first.
  connection.transport.finishSending();
  if (connection.isWhole && connection.input.empty() && !connection.transport.hasBuffered())
    return drop(connection, false);
  connection.state = Connection::EState::kDraining;
  setDeadline(connection, m_now() + m_limits.requestDeadline);
  drain(connection);
}

void CEventLoop::serveWebSocket(Connection& connection) {
  auto& session = *connection.webSocket;
  const auto now = m_now();
  std::string block;
  for (std::size_t total = 0; total < kMostReadAtOnce && !session.isOver();) {
    block.clear();
    const auto outcome = connection.transport.read(block, kBlockSize);
    if (outcome == EIo::kFailed || outcome == EIo::kEnd) {
      session.end();
      break;
    }
    if (outcome != EIo::kDone)
      break;
    total += block.size();
    session.receive(block, connection.output, now);
    if (total >= kMostReadAtOnce)
      m_again.insert(connection.id);
  }
  // The feed is taken a low mark at a time. Its queue wakes the loop only once it is no longer empty, so while the
  // socket takes all, the next part follows at once.
  for (std::size_t written = 0;;) {
    // A client that reads slowly never empties its output, which would otherwise keep all that it was ever sent.
    connection.output.erase(0, std::exchange(connection.sent, 0));
    session.produce(connection.output, kLowMark, now);
    const auto produced = connection.output.size();
    if (produced == 0)
      break;
    flush(connection);
    if (!m_connections.count(connection.id))
      return;
    if (connection.unsent() > 0 || produced < kLowMark || session.isOver())
      break;
    if ((written += produced) >= kMostWrittenAtOnce) {
      m_again.insert(connection.id);
      break;
    }
  }
  if (session.isOver() && connection.unsent() == 0) {
    connection.webSocket.reset();
    VIRELO_LOG(information) << "Websocket client lost";
    connection.isWhole = true;
    connection.state = Connection::EState::kWriting;
    return finishAnswer(connection);
  }
  if (connection.unsent() == 0) {
    // Given back, so that a hundred quiet websockets hold nothing of the bursts that they once had to send.
    connection.output = std::string();
    connection.sent = 0;
  }
  if (connection.transport.hasBuffered())
    m_again.insert(connection.id);
  const auto waitsToSend = connection.unsent() > 0;
  watch(connection, waitsToSend ? EPOLLIN | EPOLLOUT : EPOLLIN);
  setDeadline(connection, waitsToSend ? std::min(session.nextTime(), connection.progressDeadline) : session.nextTime());
}

void CEventLoop::drain(Connection& connection) {
  std::string block;
  for (std::size_t total = 0; total < kMostReadAtOnce; total += block.size()) {
    block.clear();
    const auto outcome = connection.transport.read(block, kBlockSize);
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
    if (connection.state == Connection::EState::kWebSocket &&
        (connection.unsent() == 0 || now < connection.progressDeadline)) {
      connection.deadline.reset();
      m_deadlines.erase(m_deadlines.begin());
      guard(id, [this](Connection& due) { serveWebSocket(due); });
      continue;
    }
    if (connection.isPending())
      VIRELO_LOG(debug) << "A web client is closed, as its request has not come in time";
    else if (connection.state != Connection::EState::kDraining)
      VIRELO_LOG(debug) << "A web client is closed, as it does not take its answer";
    if (connection.webSocket)
      VIRELO_LOG(information) << "Websocket client lost, as it does not take its frames";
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
  m_again.erase(connection.id);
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
  for (const auto& [deadline, id] : m_deadlines) {
    if (auto& connection = *m_connections.at(id); connection.isPending()) {
      VIRELO_LOG(debug) << "Too many web connections wait for their request, the oldest is closed";
      return drop(connection, true);
    }
  }
}

// Level-triggered; a connection that waits for its handler is not watched, so that a hang-up does not wake the loop
// for nothing.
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
