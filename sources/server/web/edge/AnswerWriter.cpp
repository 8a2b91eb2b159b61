#include "server/web/edge/AnswerWriter.h"

#include <sys/epoll.h>

#include "server/web/edge/Transport.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace web::edge {

CAnswerWriter::CAnswerWriter(std::uint64_t id, CTransport& transport, CLoopCore& core, CBudget& budget,
                             const http::ConnectionLimits& limits, IConnection& connection)
    : m_id(id), m_transport(transport), m_core(core), m_budget(budget), m_limits(limits), m_connection(connection) {}

CAnswerWriter::~CAnswerWriter() {
  releaseAll();
}

bool CAnswerWriter::begin(http::Answer answer, const http::Asked& asked, std::string_view server) {
  releaseAll();
  m_output.clear();
  const auto framing = http::writeHead(answer, asked, server, m_output);
  m_isChunked = framing.isChunked;
  m_source = framing.hasBody ? std::move(answer.source) : nullptr;
  m_upgrade = answer.status == 101 ? std::move(answer.upgrade) : nullptr;
  m_sent = 0;
  countRetained();
  resetProgress();
  return framing.closes;
}

// Writes what the socket takes, pulling the body's next piece whenever less than the low mark waits and the budget has
// room for it. What the client has not taken then holds the budget, so that slow readers make the others wait for
// their turn rather than hold more. The deadline is that of the last progress, as none can be due while the writing
// runs: an answer sent at once is never late.
CAnswerWriter::Result CAnswerWriter::flush() {
  return timed(writeOut(true));
}

CAnswerWriter::Result CAnswerWriter::flushWhilePulling() {
  return timed(writeOut(false));
}

CAnswerWriter::Result CAnswerWriter::timed(Result result) const {
  if (result.outcome != EOutcome::kSent)
    result.wait.writeBy = m_progressDeadline;
  return result;
}

CAnswerWriter::Result CAnswerWriter::writeOut(bool mayPull) {
  for (std::size_t written = 0;;) {
    if (mayPull && m_source && unsent() < m_limits.lowMark && holdPiece()) {
      if (!m_source->isQuick()) {
        // The client is not to blame while the source takes its time.
        m_progressDeadline = Clock::time_point::max();
        return {EOutcome::kPulls, {}};
      }
      if (!refill())
        return {EOutcome::kFailed, {}};
    }
    if (unsent() == 0) {
      if (!mayPull || (m_source && !m_holdsPiece))
        return {EOutcome::kWaits, {0u}};
      releasePiece();
      if (m_source)
        continue;
      break;
    }
    if (written >= m_limits.mostWrittenAtOnce) {
      m_core.giveTurn(m_id);
      return {EOutcome::kWaits, {}};
    }

    std::size_t sent = 0;
    const auto outcome = m_transport.write(std::string_view(m_output).substr(m_sent), sent);
    if (sent > 0) {
      m_sent += sent;
      written += sent;
      m_progressDeadline = m_core.now() + m_limits.answerTimeout;
    }
    if (outcome == EIo::kFailed || outcome == EIo::kEnd)
      return {EOutcome::kFailed, {}};
    if (outcome != EIo::kDone)
      return {EOutcome::kWaits, {outcome == EIo::kWantsRead ? std::uint32_t{EPOLLIN} : std::uint32_t{EPOLLOUT}}};
  }
  m_output.clear();
  m_sent = 0;
  return {EOutcome::kSent, {}};
}

bool CAnswerWriter::holdPiece() {
  if (m_holdsPiece)
    return true;
  // A piece, and what was left of the one before. A source that holds as much already has the piece cut from that, and
  // needs no room beside it: else answers whose sources hold the whole budget would all wait for each other.
  const auto hold = m_limits.pieceSize + m_limits.lowMark;
  const auto needed = m_retained >= hold ? 0 : hold;
  if (needed > 0 && !m_budget.take(needed)) {
    m_connection.awaitRoom();
    return false;
  }
  m_held = needed;
  m_holdsPiece = true;
  return true;
}

void CAnswerWriter::releasePiece() {
  m_holdsPiece = false;
  if (m_held > 0)
    m_budget.release(std::exchange(m_held, 0));
}

// What a source holds between its pieces, such as the rest of a list's page of large rows that a client reads slowly,
// holds the budget as the pieces do, so that such clients make the others wait rather than hold more. It is held
// already: it is counted whether it fits or not. Only while no worker reads the source: the loop's thread reads a quick
// one itself.
void CAnswerWriter::countRetained() {
  const auto retained = m_source ? m_source->held() : 0;
  if (retained > m_retained)
    m_budget.add(retained - m_retained);
  else if (retained < m_retained)
    m_budget.release(m_retained - retained);
  m_retained = retained;
}

void CAnswerWriter::releaseAll() {
  releasePiece();
  if (m_retained > 0)
    m_budget.release(std::exchange(m_retained, 0));
}

// The next piece of a body that never waits. False once the answer is cut.
bool CAnswerWriter::refill() {
  Piece piece;
  try {
    piece = readPiece(*m_source, m_limits.pieceSize);
  } catch (const std::exception& exception) {
    cutShort(exception);
    return false;
  }
  append(piece);
  countRetained();
  return true;
}

CAnswerWriter::Result CAnswerWriter::takePiece(Piece& piece) {
  if (piece.hasFailed)
    return {EOutcome::kFailed, {}};
  resetProgress();
  append(piece);
  countRetained();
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

void CAnswerWriter::startUpgraded(std::string input, std::function<void()> wake) {
  m_source.reset();
  m_transport.limitSendBuffer(m_limits.upgradedSendBuffer);
  const auto now = m_core.now();
  m_upgrade->start(now, std::move(wake));
  // The time comes first, then the answers to what the client sent with its request.
  m_upgrade->produce(m_output, m_limits.lowMark, now);
  m_upgrade->receive(input, m_output, now);
}

bool CAnswerWriter::wantsInput() const {
  return !m_upgrade->isOver() && unsent() + m_upgrade->held() < m_limits.mostWaiting;
}

void CAnswerWriter::receive(std::string_view bytes, Clock::time_point now) {
  m_output.erase(0, std::exchange(m_sent, 0));
  m_upgrade->receive(bytes, m_output, now);
}

void CAnswerWriter::endInput() {
  m_upgrade->end();
}

CAnswerWriter::Result CAnswerWriter::serveUpgraded(Clock::time_point now) {
  auto& upgrade = *m_upgrade;
  // What is due is taken a low mark at a time. A queue wakes the loop only once it is no longer empty, so while the
  // socket takes all, the next part follows at once.
  for (std::size_t written = 0;;) {
    // A client that reads slowly never empties its output, which would otherwise keep all that it was ever sent.
    m_output.erase(0, std::exchange(m_sent, 0));
    upgrade.produce(m_output, m_limits.lowMark, now);
    const auto produced = m_output.size();
    if (produced == 0)
      break;
    if (writeOut(true).outcome == EOutcome::kFailed)
      return {EOutcome::kFailed, {}};
    if (unsent() > 0 || produced < m_limits.lowMark || upgrade.isOver())
      break;
    if ((written += produced) >= m_limits.mostWrittenAtOnce) {
      m_core.giveTurn(m_id);
      break;
    }
  }
  if (upgrade.isOver() && unsent() == 0) {
    m_upgrade.reset();
    return {EOutcome::kOver, {}};
  }
  if (unsent() == 0) {
    // Given back, so that a hundred quiet clients hold nothing of the bursts that they once had to send.
    m_output = std::string();
    m_sent = 0;
  }
  const auto waitsToSend = unsent() > 0;
  const auto events = (wantsInput() ? std::uint32_t{EPOLLIN} : 0u) | (waitsToSend ? std::uint32_t{EPOLLOUT} : 0u);
  return {EOutcome::kWaits, {events, waitsToSend ? m_progressDeadline : Clock::time_point::max(), upgrade.nextTime()}};
}

void CAnswerWriter::clear() {
  releaseAll();
  m_sent = 0;
  m_output.clear();
  if (m_output.capacity() > m_limits.lowMark)
    m_output = std::string();
}

void CAnswerWriter::resetProgress() {
  m_progressDeadline = m_core.now() + m_limits.answerTimeout;
}

}  // namespace web::edge
