#include "server/web/edge/AnswerWriter.h"

#include <sys/epoll.h>

#include <system_error>

#include "server/web/edge/Transport.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::edge {
CAnswerWriter::CAnswerWriter(std::uint64_t id, CTransport& transport, std::optional<std::uint32_t>& watched,
                             CLoopCore& core, CBodyBudget& budget, const http::ConnectionLimits& limits,
                             IConnection& connection)
    : m_id(id),
      m_transport(transport),
      m_watched(watched),
      m_core(core),
      m_budget(budget),
      m_limits(limits),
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
    if (m_source && !m_isPulling && unsent() < m_limits.lowMark && holdPiece() && !refill())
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
    if (written >= m_limits.mostWrittenAtOnce) {
      m_core.giveTurn(m_id);
      return EOutcome::kWaits;
    }

    std::size_t sent = 0;
    const auto outcome = m_transport.write(std::string_view(m_output).substr(m_sent), sent);
    if (sent > 0) {
      m_sent += sent;
      written += sent;
      m_progressDeadline = m_core.now() + m_limits.answerTimeout;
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
  // A piece, and what was left of the one before.
  const auto hold = m_limits.pieceSize + m_limits.lowMark;
  if (!m_budget.take(hold)) {
    m_connection.awaitRoom();
    return false;
  }
  m_held = hold;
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
    piece = readPiece(*m_source, m_limits.pieceSize);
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

Piece CAnswerWriter::readPiece(http::IBodySource& source, std::size_t size) {
  Piece piece;
  piece.isLast = !source.read(piece.bytes, size);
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
  m_transport.limitSendBuffer(m_limits.upgradedSendBuffer);
  m_isUpgraded = true;
  m_progressTimer.disarm();
  const auto now = m_core.now();
  m_upgrade->start(now, std::move(wake));
  // The time comes first, then the answers to what the client sent with its request.
  m_upgrade->produce(m_output, m_limits.lowMark, now);
  m_upgrade->receive(input, m_output, now);
  return serveUpgraded();
}

// Past its bound of bytes waiting to be sent, or once its protocol is over, the client is read no more: what it sends
// then waits in the system's buffers, and the loop is woken only by what it takes.
std::uint32_t CAnswerWriter::readEvents() const {
  if (!m_isUpgraded)
    return 0;
  return !m_upgrade->isOver() && unsent() < m_limits.mostWaiting ? std::uint32_t{EPOLLIN} : 0u;
}

CAnswerWriter::EOutcome CAnswerWriter::serveUpgraded() {
  auto& upgrade = *m_upgrade;
  auto& block = m_core.block();
  const auto now = m_core.now();
  for (std::size_t total = 0; total < m_limits.mostReadAtOnce && readEvents();) {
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
    if (total >= m_limits.mostReadAtOnce)
      m_core.giveTurn(m_id);
  }
  // What is due is taken a low mark at a time. A queue wakes the loop only once it is no longer empty, so while the
  // socket takes all, the next part follows at once.
  for (std::size_t written = 0;;) {
    // A client that reads slowly never empties its output, which would otherwise keep all that it was ever sent.
    m_output.erase(0, std::exchange(m_sent, 0));
    upgrade.produce(m_output, m_limits.lowMark, now);
    const auto produced = m_output.size();
    if (produced == 0)
      break;
    if (flush() == EOutcome::kFailed)
      return EOutcome::kFailed;
    if (unsent() > 0 || produced < m_limits.lowMark || upgrade.isOver())
      break;
    if ((written += produced) >= m_limits.mostWrittenAtOnce) {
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
  if (m_output.capacity() > m_limits.lowMark)
    m_output = std::string();
}

void CAnswerWriter::stopTimers() {
  m_progressTimer.disarm();
  m_protocolTimer.disarm();
}

void CAnswerWriter::resetProgress() {
  m_progressDeadline = m_core.now() + m_limits.answerTimeout;
  m_isTimed = true;
}

void CAnswerWriter::watch(std::uint32_t events) {
  if (!m_core.watch(m_transport.descriptor(), m_id, m_watched, events))
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

}  // namespace web::edge
