#include "server/web/edge/AnswerWriter.h"

#include <sys/epoll.h>

#include <system_error>

#include "server/web/edge/Transport.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::edge {
namespace {

// An answer's body is pulled from its source once less than this waits to be sent, a piece at a time.
constexpr std::size_t kLowMark = 16 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;
// What an answer read from its source may have waiting to be sent: a piece, and what was left of the one before.
constexpr std::size_t kPieceHold = kPieceSize + kLowMark;
constexpr std::size_t kMostWrittenAtOnce = 1024 * 1024;
// What an upgraded connection may have waiting to be sent, its answers to what the client sends among it: past it, the
// loop reads no more from the client until it takes some.
constexpr std::size_t kMostWaiting = 64 * 1024;
constexpr int kUpgradedSendBuffer = 64 * 1024;

}  // namespace

CAnswerWriter::CAnswerWriter(std::uint64_t id, CTransport& transport, std::optional<std::uint32_t>& watched,
                             CLoopCore& core, CBodyBudget& budget, std::chrono::milliseconds timeout,
                             IConnection& connection)
    : m_id(id),
      m_transport(transport),
      m_watched(watched),
      m_core(core),
      m_budget(budget),
      m_timeout(timeout),
      m_connection(connection),
      m_progressTimer(core.timers(), id, [this] { m_connection.onAnswerTimer(); }),
      m_protocolTimer(core.timers(), id, [this] { m_connection.onProtocolTimer(); }) {}

CAnswerWriter::~CAnswerWriter() {
  releasePiece();
}

bool CAnswerWriter::begin(http::Answer answer, const http::Asked& asked, std::string_view server) {
  releasePiece();
  m_output.clear();
  const auto framing = http::writeHead(answer, asked, server, m_output);
  m_isChunked = framing.isChunked;
  m_source = framing.hasBody ? std::move(answer.source) : nullptr;
  m_upgrade = answer.status == 101 ? std::move(answer.upgrade) : nullptr;
  m_sent = 0;
  resetProgress();
  return framing.closes;
}

// Writes what the socket takes, pulling the body's next piece whenever less than the low mark waits and the budget has
// room for it. What the client has not taken then holds the budget, so that slow readers make the others wait for
// their turn rather than hold more. The progress timer is set once the writing stops, as none can be due while it
// runs: an answer sent at once never sets it.
CAnswerWriter::EOutcome CAnswerWriter::flush() {
  const auto outcome = writeOut();
  if (!m_isUpgraded)
    m_progressTimer.arm(outcome != EOutcome::kSent && m_isTimed ? m_progressDeadline : Clock::time_point::max());
  return outcome;
}

CAnswerWriter::EOutcome CAnswerWriter::writeOut() {
  for (std::size_t written = 0;;) {
    if (m_source && !m_isPulling && unsent() < kLowMark && holdPiece() && !refill())
      return EOutcome::kFailed;
    if (unsent() == 0) {
      if (m_isPulling || (m_source && m_held == 0)) {
        watch(readEvents());
        return EOutcome::kWaits;
      }
      releasePiece();
      if (m_source)
        continue;
      break;
    }
    if (written >= kMostWrittenAtOnce) {
      m_core.giveTurn(m_id);
      return EOutcome::kWaits;
    }

    std::size_t sent = 0;
    const auto outcome = m_transport.write(std::string_view(m_output).substr(m_sent), sent);
    if (sent > 0) {
      m_sent += sent;
      written += sent;
      m_progressDeadline = m_core.now() + m_timeout;
      m_isTimed = m_isTimed || !m_isUpgraded;
    }
    if (outcome == EIo::kFailed || outcome == EIo::kEnd)
      return EOutcome::kFailed;
    if (outcome != EIo::kDone) {
      watch(readEvents() | (outcome == EIo::kWantsRead ? EPOLLIN : EPOLLOUT));
      return EOutcome::kWaits;
    }
  }
  m_output.clear();
  m_sent = 0;
  return EOutcome::kSent;
}

bool CAnswerWriter::holdPiece() {
  if (m_held > 0)
    return true;
  if (!m_budget.take(kPieceHold)) {
    m_connection.awaitRoom();
    return false;
  }
  m_held = kPieceHold;
  return true;
}

void CAnswerWriter::releasePiece() {
  if (m_held > 0)
    m_budget.release(std::exchange(m_held, 0));
}

// Reads the next piece of the body when that never waits, else has a worker pull it. False once the answer is cut.
bool CAnswerWriter::refill() {
  if (!m_source->isQuick()) {
    // The client is not to blame while the source takes its time.
    m_isPulling = true;
    m_isTimed = false;
    m_connection.pullPiece(m_source);
    return true;
  }
  Piece piece;
  try {
    piece = readPiece(*m_source);
  } catch (const std::exception& exception) {
    cutShort(exception);
    return false;
  }
  append(piece);
  return true;
}

CAnswerWriter::EOutcome CAnswerWriter::takePiece(Piece& piece) {
  m_isPulling = false;
  if (piece.hasFailed)
    return EOutcome::kFailed;
  resetProgress();
  append(piece);
  return flush();
}

Piece CAnswerWriter::readPiece(http::IBodySource& source) {
  Piece piece;
  piece.isLast = !source.read(piece.bytes, kPieceSize);
  return piece;
}

Piece CAnswerWriter::cutShort(const std::exception& exception) {
  VIRELO_LOG(warning) << "An answer is cut short : " << shared::exception::describe(exception);
  Piece piece;
  piece.hasFailed = true;
  return piece;
}

void CAnswerWriter::append(Piece& piece) {
  m_output.erase(0, m_sent);
  m_sent = 0;
  if (m_isChunked && !piece.bytes.empty())
    http::appendChunk(piece.bytes, m_output);
  else
    m_output.append(piece.bytes);
  if (piece.isLast) {
    m_source.reset();
    if (m_isChunked)
      http::appendChunk({}, m_output);
  }
}

CAnswerWriter::EOutcome CAnswerWriter::startUpgraded(std::string input, std::function<void()> wake) {
  m_source.reset();
  // The protocol's own bound is then what a client may fall behind by.
  m_transport.limitSendBuffer(kUpgradedSendBuffer);
  m_isUpgraded = true;
  m_progressTimer.disarm();
  const auto now = m_core.now();
  m_upgrade->start(now, std::move(wake));
  // The time comes first, then the answers to what the client sent with its request.
  m_upgrade->produce(m_output, kLowMark, now);
  m_upgrade->receive(input, m_output, now);
  return serveUpgraded();
}

// Past its bound of bytes waiting to be sent, or once its protocol is over, the client is read no more: what it sends
// then waits in the system's buffers, and the loop is woken only by what it takes.
std::uint32_t CAnswerWriter::readEvents() const {
  if (!m_isUpgraded)
    return 0;
  return !m_upgrade->isOver() && unsent() < kMostWaiting ? std::uint32_t{EPOLLIN} : 0u;
}

CAnswerWriter::EOutcome CAnswerWriter::serveUpgraded() {
  auto& upgrade = *m_upgrade;
  auto& block = m_core.block();
  const auto now = m_core.now();
  for (std::size_t total = 0; total < kMostReadAtOnce && readEvents();) {
    std::size_t got = 0;
    const auto outcome = m_transport.read(block.data(), block.size(), got);
    if (outcome == EIo::kFailed || outcome == EIo::kEnd) {
      upgrade.end();
      break;
    }
    if (outcome != EIo::kDone)
      break;
    total += got;
    m_output.erase(0, std::exchange(m_sent, 0));
    upgrade.receive(std::string_view(block.data(), got), m_output, now);
    if (total >= kMostReadAtOnce)
      m_core.giveTurn(m_id);
  }
  // What is due is taken a low mark at a time. A queue wakes the loop only once it is no longer empty, so while the
  // socket takes all, the next part follows at once.
  for (std::size_t written = 0;;) {
    // A client that reads slowly never empties its output, which would otherwise keep all that it was ever sent.
    m_output.erase(0, std::exchange(m_sent, 0));
    upgrade.produce(m_output, kLowMark, now);
    const auto produced = m_output.size();
    if (produced == 0)
      break;
    if (flush() == EOutcome::kFailed)
      return EOutcome::kFailed;
    if (unsent() > 0 || produced < kLowMark || upgrade.isOver())
      break;
    if ((written += produced) >= kMostWrittenAtOnce) {
      m_core.giveTurn(m_id);
      break;
    }
  }
  if (upgrade.isOver() && unsent() == 0) {
    stopTimers();
    m_upgrade.reset();
    m_isUpgraded = false;
    return EOutcome::kOver;
  }
  if (unsent() == 0) {
    // Given back, so that a hundred quiet clients hold nothing of the bursts that they once had to send.
    m_output = std::string();
    m_sent = 0;
  }
  if (readEvents() && m_transport.hasBuffered())
    m_core.giveTurn(m_id);
  const auto waitsToSend = unsent() > 0;
  watch(readEvents() | (waitsToSend ? EPOLLOUT : 0u));
  m_protocolTimer.arm(upgrade.nextTime());
  m_progressTimer.arm(waitsToSend ? m_progressDeadline : Clock::time_point::max());
  return EOutcome::kWaits;
}

void CAnswerWriter::clear() {
  releasePiece();
  m_sent = 0;
  m_output.clear();
  if (m_output.capacity() > kLowMark)
    m_output = std::string();
}

void CAnswerWriter::stopTimers() {
  m_progressTimer.disarm();
  m_protocolTimer.disarm();
}

void CAnswerWriter::resetProgress() {
  m_progressDeadline = m_core.now() + m_timeout;
  m_isTimed = true;
}

void CAnswerWriter::watch(std::uint32_t events) {
  if (!m_core.watch(m_transport.descriptor(), m_id, m_watched, events))
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

}  // namespace web::edge
