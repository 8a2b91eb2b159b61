#include "server/web/edge/AnswerWriter.h"

#include <sys/epoll.h>

#include <array>
#include <utility>

#include "server/web/edge/Transport.h"
#include "shared/Log.h"
#include "shared/SpareRooms.h"
#include "shared/exception/Exception.h"

namespace web::edge {
namespace {

// Bytes of a body shorter than this are copied beside their framing rather than sent from where they are, which costs
// less than the record of their own that TLS would give them.
constexpr std::size_t kShortBytes = 4 * 1024;

}  // namespace

void CReadingOn::giveRoom(std::string room) {
  const std::lock_guard lock(m_mutex);
  if (room.capacity() > m_room.capacity())
    m_room = std::move(room);
}

std::string CReadingOn::takeRoom() {
  const std::lock_guard lock(m_mutex);
  return std::move(m_room);
}

CAnswerWriter::CAnswerWriter(std::uint64_t id, CTransport& transport, CLoopCore& core, CBudget& budget,
                             const http::ConnectionLimits& limits, IConnection& connection)
    : m_id(id), m_transport(transport), m_core(core), m_budget(budget), m_limits(limits), m_connection(connection) {}

CAnswerWriter::~CAnswerWriter() {
  releaseAll();
}

bool CAnswerWriter::begin(http::Answer answer, const http::Asked& asked, std::string_view server) {
  releaseAll();
  clearOutput();
  const auto framing = http::writeHead(answer, asked, server, text());
  m_isChunked = framing.isChunked;
  m_source = framing.hasBody ? std::move(answer.source) : nullptr;
  m_isFirstPiece = m_source != nullptr;
  m_pullsAhead = false;
  if (framing.hasBody)
    appendBytes(answer.body);
  m_upgrade = answer.status == 101 ? std::move(answer.upgrade) : nullptr;
  countRetained(m_source ? m_source->held() : 0);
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
      const bool isFirst = std::exchange(m_isFirstPiece, false);
      if (!m_source->isQuick()) {
        // The client is not to blame while the source takes its time.
        m_progressDeadline = Clock::time_point::max();
        return {EOutcome::kPulls, {}};
      }
      if (!refill())
        return {EOutcome::kFailed, {}};
      // The first piece, which the handler made with the answer, is sent while a worker reads the next when the budget
      // has room for both: the client then waits for no turn of the loop's and a worker's between the two.
      if (isFirst && m_source && !m_source->isQuick() && holdPieceAhead()) {
        m_pullsAhead = true;
        return {EOutcome::kPulls, {}};
      }
    }
    if (unsent() == 0) {
      if (m_readingOn) {
        m_readingOn->giveRoom(std::move(m_room));
        m_readingOn->sent(m_piecesTaken);
      }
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

    std::array<std::string_view, CTransport::kMostParts> parts;
    std::size_t count = 0;
    for (auto part = m_output.begin(); part != m_output.end() && count < parts.size(); ++part)
      parts[count++] = part->bytes;
    parts[0].remove_prefix(m_sent);
    std::size_t sent = 0;
    const auto outcome = m_transport.write(parts.data(), count, sent);
    if (sent > 0) {
      markSent(sent);
      written += sent;
      m_progressDeadline = m_core.now() + m_limits.answerTimeout;
    }
    if (outcome == EIo::kFailed || outcome == EIo::kEnd)
      return {EOutcome::kFailed, {}};
    if (outcome != EIo::kDone)
      return {EOutcome::kWaits, {outcome == EIo::kWantsRead ? std::uint32_t{EPOLLIN} : std::uint32_t{EPOLLOUT}}};
  }
  return {EOutcome::kSent, {}};
}

std::size_t CAnswerWriter::unsent() const {
  std::size_t total = 0;
  for (const auto& part : m_output)
    total += part.bytes.size();
  return total - m_sent;
}

// A part is let go once it is sent, but for the writer's own text at the end, whose room then serves the text that
// follows; the room of a piece serves the next piece while the source has more, and else the next answers' pages.
void CAnswerWriter::markSent(std::size_t count) {
  m_sent += count;
  std::size_t done = 0;
  for (; done < m_output.size() && m_sent >= m_output[done].bytes.size(); ++done) {
    auto& part = m_output[done];
    m_sent -= part.bytes.size();
    if (part.isOwnText)
      continue;
    if (m_source && part.bytes.capacity() > m_room.capacity()) {
      shared::CSpareRooms::give(std::exchange(m_room, std::move(part.bytes)));
      m_room.clear();
    } else {
      shared::CSpareRooms::give(std::move(part.bytes));
    }
  }
  if (done > 0 && done == m_output.size() && m_output.back().isOwnText) {
    m_output.back().bytes.clear();
    --done;
  }
  m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(done));
}

// The writer's text, which a short one keeps the room of for the next answer's head.
void CAnswerWriter::clearOutput() {
  if (!m_output.empty() && m_output.front().isOwnText && m_output.front().bytes.capacity() <= m_limits.lowMark) {
    m_output.resize(1);
    m_output.front().bytes.clear();
  } else {
    m_output.clear();
  }
  m_sent = 0;
  shared::CSpareRooms::give(std::exchange(m_room, {}));
}

// The text that the writer appends to: its last part, unless that is a piece.
std::string& CAnswerWriter::text() {
  if (m_output.empty() || !m_output.back().isOwnText)
    m_output.emplace_back();
  return m_output.back().bytes;
}

// Of an upgraded connection, whose output is its own text alone: a client that reads slowly never empties it, which
// would otherwise keep all that it was ever sent.
std::string& CAnswerWriter::unsentText() {
  auto& unsent = text();
  if (m_output.size() == 1)
    unsent.erase(0, std::exchange(m_sent, 0));
  return unsent;
}

// Moved into a part of their own, unless they are short; what is copied keeps its room.
void CAnswerWriter::appendBytes(std::string& bytes) {
  if (bytes.size() < kShortBytes)
    text().append(bytes);
  else
    m_output.push_back({std::move(bytes), false});
}

bool CAnswerWriter::holdPiece() {
  if (m_holdsPiece)
    return true;
  // A piece, and what was left of the one before. A source that holds as much already has the piece cut from that, and
  // needs no room beside it: else answers whose sources hold the whole budget would all wait for each other.
  const auto hold = m_limits.pieceSize + m_limits.lowMark;
  const auto needed = m_retained >= hold ? 0 : hold;
  if (needed > 0 && !m_budget.take(needed)) {
    m_room = std::string();  // nor does an answer that waits hold the room of its next piece
    m_connection.awaitRoom();
    return false;
  }
  m_held = needed;
  m_holdsPiece = true;
  return true;
}

// Only when the budget has room for it now: an answer that waits for room waits for one piece.
bool CAnswerWriter::holdPieceAhead() {
  const auto hold = m_limits.pieceSize + m_limits.lowMark;
  if (m_heldAhead == 0 && m_budget.take(hold))
    m_heldAhead = hold;
  return m_heldAhead > 0;
}

// Once all is sent: while a worker reads on, two pieces may wait.
void CAnswerWriter::releasePiece() {
  m_holdsPiece = false;
  if (m_held > 0)
    m_budget.release(std::exchange(m_held, 0));
  if (m_heldAhead > 0)
    m_budget.release(std::exchange(m_heldAhead, 0));
}

// The worker reads no more, once it has said so or once the answer is given up; its pieces may still wait to be
// sent, and hold the room taken for them until then.
void CAnswerWriter::endReadingOn() {
  if (m_readingOn)
    std::exchange(m_readingOn, nullptr)->stop();
}

// What a source holds between its pieces, such as the rest of a list's page of large rows that a client reads slowly,
// holds the budget as the pieces do, so that such clients make the others wait rather than hold more. It is held
// already: it is counted whether it fits or not. The thread that read the piece tells what the source held after it,
// as a worker may be reading the source meanwhile.
void CAnswerWriter::countRetained(std::size_t retained) {
  if (retained > m_retained)
    m_budget.add(retained - m_retained);
  else if (retained < m_retained)
    m_budget.release(m_retained - retained);
  m_retained = retained;
}

void CAnswerWriter::releaseAll() {
  endReadingOn();
  releasePiece();
  if (m_retained > 0)
    m_budget.release(std::exchange(m_retained, 0));
}

// The next piece of a body that never waits. False once the answer is cut.
bool CAnswerWriter::refill() {
  auto piece = readPiece(*m_source, pieceRoom(), std::move(m_room));
  if (piece.hasFailed)
    return false;
  append(piece);
  countRetained(piece.retained);
  return true;
}

// While the client has taken all that it was sent, and the budget has room for a second piece, the worker may read on:
// its pieces are as large as they may be beside one waiting to be sent. So it may beside the answer's first piece,
// which the client has yet to take. A client that lags is read for a piece at a time.
CAnswerWriter::Pull CAnswerWriter::startPull() {
  Pull pull{m_source, pieceRoom(), std::move(m_room), nullptr, 0, 0};
  const bool isAhead = std::exchange(m_pullsAhead, false);
  if (isAhead || (unsent() == 0 && holdPieceAhead())) {
    m_readingOn = std::make_shared<CReadingOn>();
    // Read ahead, the worker's first piece has the room taken for a second, beside the first piece that waits: it
    // reads on once the client has taken that one.
    m_piecesTaken = isAhead ? 1 : 0;
    pull.readingOn = m_readingOn;
    pull.sizeReadOn = m_limits.pieceSize + m_limits.lowMark;
    pull.piecesBefore = m_piecesTaken;
    if (isAhead)
      pull.size = pull.sizeReadOn;
  }
  return pull;
}

CAnswerWriter::Result CAnswerWriter::takePiece(Piece& piece) {
  if (piece.hasFailed)
    return {EOutcome::kFailed, {}};
  resetProgress();
  append(piece);
  countRetained(piece.retained);
  if (!piece.readsOn) {
    endReadingOn();
    return flush();
  }
  ++m_piecesTaken;
  return flushWhilePulling();
}

std::size_t CAnswerWriter::pieceRoom() const {
  return m_limits.pieceSize + m_limits.lowMark - std::min(unsent(), m_limits.lowMark);
}

Piece CAnswerWriter::readPiece(http::IBodySource& source, std::size_t size, std::string room) {
  Piece piece;
  piece.bytes = std::move(room);
  piece.bytes.clear();
  try {
    piece.isLast = !source.read(piece.bytes, size);
    piece.retained = piece.isLast ? 0 : source.held();
  } catch (const std::exception& exception) {
    VIRELO_LOG(warning) << "An answer is cut short : " << shared::exception::describe(exception);
    piece = Piece();
    piece.hasFailed = true;
  }
  return piece;
}

// The piece is sent from its own bytes, its chunk's framing beside it.
void CAnswerWriter::append(Piece& piece) {
  if (!piece.bytes.empty()) {
    if (m_isChunked)
      http::appendChunkStart(piece.bytes.size(), text());
    appendBytes(piece.bytes);
    if (m_isChunked)
      text().append(http::kEndOfChunk);
  }
  if (piece.isLast) {
    m_source.reset();
    shared::CSpareRooms::give(std::exchange(m_room, {}));
    if (m_isChunked) {
      http::appendChunkStart(0, text());
      text().append(http::kEndOfChunk);
    }
  } else if (piece.bytes.capacity() > m_room.capacity()) {
    m_room = std::move(piece.bytes);
    m_room.clear();
  }
}

void CAnswerWriter::startUpgraded(std::string input, std::function<void()> wake) {
  m_source.reset();
  m_transport.limitSendBuffer(m_limits.upgradedSendBuffer);
  const auto now = m_core.now();
  m_upgrade->start(now, std::move(wake));
  // The time comes first, then the answers to what the client sent with its request.
  auto& output = unsentText();
  m_upgrade->produce(output, m_limits.lowMark, now);
  m_upgrade->receive(input, output, now);
}

bool CAnswerWriter::wantsInput() const {
  return !m_upgrade->isOver() && unsent() + m_upgrade->held() < m_limits.mostWaiting;
}

void CAnswerWriter::receive(std::string_view bytes, Clock::time_point now) {
  m_upgrade->receive(bytes, unsentText(), now);
}

void CAnswerWriter::endInput() {
  m_upgrade->end();
}

CAnswerWriter::Result CAnswerWriter::serveUpgraded(Clock::time_point now) {
  auto& upgrade = *m_upgrade;
  // What is due is taken a low mark at a time. A queue wakes the loop only once it is no longer empty, so while the
  // socket takes all, the next part follows at once.
  for (std::size_t written = 0;;) {
    auto& output = unsentText();
    upgrade.produce(output, m_limits.lowMark, now);
    const auto produced = output.size();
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
    m_output.clear();
    m_sent = 0;
  }
  const auto waitsToSend = unsent() > 0;
  const auto events = (wantsInput() ? std::uint32_t{EPOLLIN} : 0u) | (waitsToSend ? std::uint32_t{EPOLLOUT} : 0u);
  return {EOutcome::kWaits, {events, waitsToSend ? m_progressDeadline : Clock::time_point::max(), upgrade.nextTime()}};
}

void CAnswerWriter::clear() {
  releaseAll();
  clearOutput();
}

void CAnswerWriter::resetProgress() {
  m_progressDeadline = m_core.now() + m_limits.answerTimeout;
}

}  // namespace web::edge
