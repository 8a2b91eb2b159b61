#include "server/web/edge/HttpConnection.h"

#include <sys/epoll.h>

#include <algorithm>
#include <system_error>

#include "server/logging/RefusalLog.h"
#include "server/web/http/Framing.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace web::edge {
namespace {

constexpr std::string_view kPlainHttpOnTlsPort = "This port speaks HTTPS only.\n";

}  // namespace

// A connection is made and unmade for each request of a client that closes after it. Up to this size the allocator
// keeps a freed one for the next on the thread's own cache, without a walk of its heap.
static_assert(sizeof(CHttpConnection) <= 1024, "a connection outgrows the allocator's cache of freed blocks");

CHttpConnection::CHttpConnection(std::uint64_t id, int descriptor, SSL_CTX* tls, std::string peer,
                                 ConnectionsShared& shared, IConnectionOwner& owner)
    : m_id(id),
      m_shared(shared),
      m_owner(owner),
      m_transport(descriptor, tls, shared.limits.longestClientHello),
      m_peer(std::move(peer)),
      m_parser(shared.limits),
      m_place(id),
      m_readTimer(shared.core.timers(), id, [this] { m_owner.serve(m_id, &CHttpConnection::onReadLate); }),
      m_writeTimer(shared.core.timers(), id, [this] { m_owner.serve(m_id, &CHttpConnection::onAnswerLate); }),
      m_writer(id, m_transport, shared.core, shared.budgets.answers, shared.limits, *this) {
  // A plain connection's handshake is over at once.
  enter(EState::kHandshake);
}

// Its timers and its places in the lists by age leave with it.
CHttpConnection::~CHttpConnection() = default;

void CHttpConnection::close(bool abandon) {
  if (abandon)
    m_transport.abandon();
  enter(EState::kClosed);
  releaseBody();
  m_shared.core.takeTurnBack(m_id);
  m_shared.starved.erase(m_id);
  m_owner.remove(*this);  // which closes its descriptor, and so takes it off the poll
}

void CHttpConnection::abandonOnStop() {
  m_transport.abandon();
  releaseBody();
}

void CHttpConnection::shakeHands() {
  // What TLS holds while it shakes hands, its records and the ClientHello that it gathers, takes from the budget of the
  // bodies once the hello's header has come and before any of it is read; while that is spent, the client's bytes
  // wait in the system's buffers. A client that sends nothing holds nothing.
  if (m_transport.isSecure() && m_bodyHeld == 0) {
    if (const auto judged = m_transport.judgeHello(); judged != EIo::kDone)
      return onHandshake(judged);
    if (!m_shared.budgets.bodies.take(m_shared.limits.handshakeHold)) {
      m_shared.starved.insert(m_id);
      return await(0);
    }
    m_bodyHeld = m_shared.limits.handshakeHold;
    m_bodyBudget = &m_shared.budgets.bodies;
  }
  onHandshake(m_transport.handshake());
}

void CHttpConnection::onHandshake(EIo outcome) {
  switch (outcome) {
    case EIo::kDone:
      enter(EState::kReading);
      return readRequest();
    case EIo::kWantsRead:
      return await(EPOLLIN);
    case EIo::kWantsWrite:
      return await(EPOLLOUT);
    case EIo::kWantsMore:
      return await(EPOLLIN | EPOLLET);  // woken by what comes next, not by what waits unread
    case EIo::kNotTls:
      return refuse(400, "text/plain", kPlainHttpOnTlsPort);
    case EIo::kEnd:
    case EIo::kFailed:
      return close(true);
  }
}

void CHttpConnection::readRequest() {
  if (!m_interim.empty() && !sendInterim())
    return;
  // While the bodies under way hold the budget, the client's bytes wait in the system's buffers.
  if (m_parser.isInBody() && m_bodyHeld == 0 && !takeBody())
    return await(0);
  if (!m_input.empty() && !parse(std::exchange(m_input, {})))
    return;
  auto& block = m_shared.core.block();
  for (std::size_t total = 0; total < m_shared.limits.mostReadAtOnce;) {
    const auto size = m_parser.hasHead() ? block.size() : std::min(block.size(), m_shared.limits.headReadBlock);
    std::size_t got = 0;
    const auto outcome = m_transport.read(block.data(), size, got);
    if (outcome == EIo::kWantsRead || outcome == EIo::kWantsWrite)
      return await(outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT);
    // A client that leaves between its requests is in its right.
    if (outcome == EIo::kFailed || (outcome == EIo::kEnd && !m_hasReceived))
      return close(outcome == EIo::kFailed || !m_hasAnswered);
    if (outcome == EIo::kEnd) {
      m_parser.end();
      return refuse(m_parser.verdict());
    }
    total += got;
    if (!parse(std::string_view(block.data(), got)))
      return;
  }
  m_shared.core.giveTurn(m_id);
}

// False once the request stops the reading: it is whole, or has its verdict, or its head is to be judged. What is not
// the request's then waits in the input.
bool CHttpConnection::parse(std::string_view bytes) {
  if (!std::exchange(m_hasReceived, true) && m_state == EState::kIdle)
    enter(EState::kReading);
  const auto hadHead = m_parser.hasHead();
  const auto taken = m_parser.feed(bytes, m_state == EState::kReadingBody ? std::string_view::npos : 0);
  if (const auto verdict = m_parser.verdict()) {
    refuse(verdict);
    return false;
  }
  if (m_parser.isWhole()) {
    m_input.assign(bytes.substr(taken));
    handToWorker();
    return false;
  }
  if (!hadHead && m_parser.hasHead()) {
    m_input.assign(bytes.substr(taken));
    admit();
    return false;
  }
  return true;
}

// A head with a body is judged on a worker, as the login may take its time; the body waits meanwhile.
void CHttpConnection::admit() {
  auto head = std::make_shared<http::Request>(m_parser.head());
  head->peer = m_peer;
  head->isSecure = m_transport.isSecure();
  enter(EState::kAdmitting);
  m_shared.core.onWorker([&handler = m_shared.handler, head] { return handler.admit(*head); },
                         [head](const std::exception& exception) -> std::optional<http::Answer> {
                           VIRELO_LOG(error) << "Fail to judge [" << shared::requestExcerpt(head->method) << "] "
                                             << shared::requestExcerpt(head->target) << " : "
                                             << shared::exception::describe(exception);
                           return http::Answer{500};
                         },
                         [&owner = m_owner, id = m_id](std::optional<http::Answer>& refusal) {
                           owner.serve(id, [&refusal](CHttpConnection& connection) { connection.onAdmitted(refusal); });
                         });
}

void CHttpConnection::onAdmitted(std::optional<http::Answer>& refusal) {
  if (m_state != EState::kAdmitting)
    return;
  if (refusal) {
    // Its body is never kept: after the refusal the connection closes, and what the client still sends is dropped.
    const auto& head = m_parser.head();
    m_asked = {head.minorVersion, head.method == "HEAD", false};
    m_input.clear();
    m_isWhole = false;
    return refuse(std::move(*refusal));
  }
  enter(EState::kReadingBody);
  if (m_parser.takeContinue())
    m_interim = "HTTP/1.1 100 Continue\r\n\r\n";
  readRequest();
}

// The client may wait for it before it sends its body, which is read only once it is sent. A write that waits is
// tried again with the same bytes, as TLS asks.
bool CHttpConnection::sendInterim() {
  while (!m_interim.empty()) {
    std::size_t sent = 0;
    const auto outcome = m_transport.write(m_interim, sent);
    m_interim.erase(0, sent);
    if (outcome == EIo::kFailed || outcome == EIo::kEnd) {
      close(true);
      return false;
    }
    if (outcome != EIo::kDone) {
      await(outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT);
      return false;
    }
  }
  return true;
}

void CHttpConnection::handToWorker() {
  auto request = std::make_shared<http::Request>(m_parser.take());
  request->peer = m_peer;
  request->isSecure = m_transport.isSecure();
  request->isAdmitted = m_state == EState::kReadingBody;
  m_isWhole = !request->isBodyTooLarge;
  m_asked = {request->minorVersion, request->method == "HEAD", m_isWhole && http::asksToKeepOpen(*request)};
  enter(EState::kHandling);
  m_shared.core.onWorker([&handler = m_shared.handler, request] { return handler.handle(*request); },
                         [request](const std::exception& exception) {
                           VIRELO_LOG(error) << "Fail to answer [" << shared::requestExcerpt(request->method) << "] "
                                             << shared::requestExcerpt(request->target) << " : "
                                             << shared::exception::describe(exception);
                           return http::Answer{500};
                         },
                         [&owner = m_owner, id = m_id](http::Answer& answer) {
                           owner.serve(id, [&answer](CHttpConnection& connection) { connection.onAnswer(answer); });
                         });
}

void CHttpConnection::onAnswer(http::Answer& answer) {
  if (m_state == EState::kHandling)
    startAnswer(std::move(answer));
}

// An answer that no handler made ends the connection.
void CHttpConnection::refuse(http::Answer answer) {
  m_asked.keepsOpen = false;
  startAnswer(std::move(answer));
}

void CHttpConnection::refuse(int status, std::string_view contentType, std::string_view body) {
  http::Answer verdict{status};
  if (!contentType.empty())
    verdict.set("Content-Type", contentType);
  verdict.body = body;
  refuse(std::move(verdict));
}

void CHttpConnection::startAnswer(http::Answer answer) {
  enter(EState::kWriting);
  releaseBody();
  m_closes = m_writer.begin(std::move(answer), m_asked, m_shared.server);
  write();
}

void CHttpConnection::write() {
  follow(m_writer.flush());
}

void CHttpConnection::writeWhilePulling() {
  follow(m_writer.flushWhilePulling());
}

// What the client sends is read as long as its protocol takes it; past a turn's worth, it has another turn.
void CHttpConnection::serveUpgraded() {
  auto& block = m_shared.core.block();
  const auto now = m_shared.core.now();
  for (std::size_t total = 0; total < m_shared.limits.mostReadAtOnce && m_writer.wantsInput();) {
    std::size_t got = 0;
    const auto outcome = m_transport.read(block.data(), block.size(), got);
    if (outcome == EIo::kFailed || outcome == EIo::kEnd) {
      m_writer.endInput();
      break;
    }
    if (outcome != EIo::kDone)
      break;
    total += got;
    m_writer.receive(std::string_view(block.data(), got), now);
    if (total >= m_shared.limits.mostReadAtOnce)
      m_shared.core.giveTurn(m_id);
  }
  const auto result = m_writer.serveUpgraded(now);
  if (result.outcome == CAnswerWriter::EOutcome::kWaits && m_writer.wantsInput() && m_transport.hasBuffered())
    m_shared.core.giveTurn(m_id);
  follow(result);
}

void CHttpConnection::finishAnswer() {
  if (!m_writer.upgrades())
    return m_closes ? closeAfterAnswer() : awaitNextRequest();
  enter(EState::kUpgraded);
  auto wake = [mailbox = m_shared.core.mailbox(), &owner = m_owner, id = m_id] {
    mailbox->post([&owner, id] {
      owner.serve(id, [](CHttpConnection& connection) {
        if (connection.m_state == EState::kUpgraded)
          connection.serveUpgraded();
      });
    });
  };
  m_writer.startUpgraded(std::exchange(m_input, {}), std::move(wake));
  serveUpgraded();
}

// What the writer came to: the answer sent, the protocol over, the connection given up, a piece to pull, or nothing
// yet.
void CHttpConnection::follow(const CAnswerWriter::Result& result) {
  switch (result.outcome) {
    case CAnswerWriter::EOutcome::kSent:
      return finishAnswer();
    case CAnswerWriter::EOutcome::kOver:
      m_isWhole = true;
      m_closes = true;
      return closeAfterAnswer();
    case CAnswerWriter::EOutcome::kFailed:
      return close(true);
    case CAnswerWriter::EOutcome::kPulls:
      enter(EState::kPulling, result.wait);
      pullPiece();
      return writeWhilePulling();
    case CAnswerWriter::EOutcome::kWaits:
      return enter(m_state, result.wait);
  }
}

// Closed with nothing unread, the connection ends in good order; else the client might lose its answer to a reset, so
// what it still sends is read and dropped first.
void CHttpConnection::closeAfterAnswer() {
  m_transport.finishSending();
  if (m_isWhole && m_input.empty() && !m_transport.hasBuffered())
    return close(false);
  enter(EState::kDraining);
  drain();
}

// Idle from now until its next request's first byte, which may have come already.
void CHttpConnection::awaitNextRequest() {
  m_parser.reset();
  m_hasReceived = false;
  m_hasAnswered = true;
  m_asked = {};
  m_writer.clear();
  enter(EState::kIdle);
  const auto id = m_id;
  m_owner.limitPending();
  if (!m_owner.isOpen(id))
    return;
  if (!m_input.empty() || m_transport.hasBuffered())
    return readRequest();
  await(EPOLLIN);
}

void CHttpConnection::drain() {
  auto& block = m_shared.core.block();
  for (std::size_t total = 0, got = 0; total < m_shared.limits.mostReadAtOnce; total += got) {
    const auto outcome = m_transport.read(block.data(), block.size(), got);
    if (outcome == EIo::kWantsRead || outcome == EIo::kWantsWrite)
      return await(EPOLLIN);
    if (outcome != EIo::kDone)
      return close(outcome != EIo::kEnd);
  }
  m_shared.core.giveTurn(m_id);
}

// Level-triggered. A connection that waits for its handler stays watched as it was read, which most often it is again
// once answered; the first time that it wakes the loop meanwhile, with more bytes or a hang-up, it is watched no more.
void CHttpConnection::waitForHandler() {
  await(0);
}

// The most that the body may be, taken before any of it is read; a small one that finds no room takes from the
// reserve of small bodies instead.
bool CHttpConnection::takeBody() {
  auto& budgets = m_shared.budgets;
  const auto most = std::max<std::size_t>(m_parser.mostOfBody(), 1);
  for (auto* budget : {&budgets.bodies, &budgets.smallBodies}) {
    if (budget->take(most)) {
      m_bodyHeld = most;
      m_bodyBudget = budget;
      m_waitsForBody = false;
      return true;
    }
    if (most > m_shared.limits.smallBody)
      break;
  }
  m_shared.starved.insert(m_id);
  if (!std::exchange(m_waitsForBody, true))
    VIRELO_LOG_REFUSAL("the web server", "request bodies that waited for room")
        << "A request's body of " << most << " bytes waits for room: the bodies under way hold "
        << budgets.bodies.held() << " bytes of the " << m_shared.limits.bodyBudget << " of server.bodyBudget";
  return false;
}

void CHttpConnection::releaseBody() {
  if (m_bodyHeld > 0)
    m_bodyBudget->release(std::exchange(m_bodyHeld, 0));
}

void CHttpConnection::watch(std::uint32_t events) {
  if (!m_shared.core.watch(m_transport.descriptor(), m_id, m_watched, events))
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

}  // namespace web::edge
