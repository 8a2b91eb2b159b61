#include "server/web/edge/HttpConnection.h"
#include "shared/Log.h"

// A connection's states: the handler that each runs when its socket is ready, the one way from one to the next, and
// what each does once it is late.

namespace web::edge {

// Indexed by the state.
const CHttpConnection::Handler CHttpConnection::kOnReady[] = {
    &CHttpConnection::shakeHands,     &CHttpConnection::readRequest,    &CHttpConnection::readRequest,
    &CHttpConnection::waitForHandler, &CHttpConnection::waitForHandler, &CHttpConnection::write,
    &CHttpConnection::serveUpgraded,  &CHttpConnection::drain,          &CHttpConnection::waitForHandler,
};

bool CHttpConnection::isPending(EState state) {
  return state == EState::kHandshake || state == EState::kIdle || state == EState::kReading ||
         state == EState::kAdmitting;
}

bool CHttpConnection::isHanded(EState state) {
  return state == EState::kAdmitting || state == EState::kHandling;
}

// The one place where the state changes, and with it the loop's counts and what the connection waits for.
void CHttpConnection::enter(EState next) {
  const auto previous = std::exchange(m_state, next);
  if (isPending(previous) != isPending(next))
    isPending(next) ? ++m_shared.pending : --m_shared.pending;
  if (isHanded(previous) != isHanded(next)) {
    if (isHanded(next)) {
      ++m_shared.handed;
    } else {
      --m_shared.handed;
      m_owner.onHandedFewer();
    }
  }
  if (previous == EState::kHandshake)
    releaseBody();
  if (previous == EState::kDraining)
    m_place.leave();
  if (previous == EState::kIdle) {
    m_place.leave();
    m_idleTimer.disarm();
  }
  if (previous == EState::kWriting || previous == EState::kUpgraded)
    m_writer.stopTimers();

  switch (next) {
    case EState::kHandshake:
    case EState::kReading:
      // The handshake's deadline is its request's; a body once admitted has a deadline of its own.
      if (previous != EState::kHandshake)
        awaitRequestUntil(m_shared.core.now() + m_shared.limits.requestDeadline);
      break;
    case EState::kIdle:
      waitIn(m_shared.idle, m_idleTimer, m_shared.limits.idleDeadline);
      break;
    case EState::kDraining:
      waitIn(m_shared.draining, m_drainTimer, m_shared.limits.requestDeadline);
      break;
    case EState::kClosed:
      m_drainTimer.disarm();
      m_writer.stopTimers();
      [[fallthrough]];
    case EState::kAdmitting:
    case EState::kHandling:
    case EState::kWriting:
    case EState::kUpgraded:
      // The client is not to blame while a handler takes its time.
      awaitRequestUntil(Clock::time_point::max());
      break;
  }
}

void CHttpConnection::waitIn(CByAge& byAge, CTimer& timer, Clock::duration deadline) {
  awaitRequestUntil(Clock::time_point::max());
  const auto now = m_shared.core.now();
  m_place.enter(byAge, now);
  timer.arm(now + deadline);
}

void CHttpConnection::awaitRequestUntil(Clock::time_point deadline) {
  m_requestTimer.arm(deadline);
  if (deadline != Clock::time_point::max())
    m_place.enter(m_shared.awaited, deadline);
  else if (m_place.isIn(m_shared.awaited))
    m_place.leave();
}

void CHttpConnection::onReady() {
  const auto handler = kOnReady[static_cast<std::size_t>(m_state)];
  (this->*handler)();
}

void CHttpConnection::onRequestLate() {
  VIRELO_LOG(debug) << "A web client is closed, as its request has not come in time";
  close(true);
}

void CHttpConnection::onIdleLate() {
  VIRELO_LOG(debug) << "A web client is closed, as it has sent no request for a while";
  close(false);
}

void CHttpConnection::onDrainLate() {
  close(true);
}

void CHttpConnection::onAnswerLate() {
  VIRELO_LOG(debug) << "A web client is closed, as it does not take what it is sent";
  close(true);
}

void CHttpConnection::serveIfUpgraded() {
  if (m_state == EState::kUpgraded)
    serveUpgraded();
}

void CHttpConnection::pullPiece(std::shared_ptr<http::IBodySource> source) {
  m_shared.core.onWorker([source, size = m_shared.limits.pieceSize] { return CAnswerWriter::readPiece(*source, size); },
                         &CAnswerWriter::cutShort,
                         [&owner = m_owner, id = m_id](Piece& piece) {
                           owner.serve(id, [&piece](CHttpConnection& connection) {
                             connection.follow(connection.m_writer.takePiece(piece));
                           });
                         });
}

void CHttpConnection::onLate(EWhatIsLate what) {
  constexpr Handler kOnLate[] = {&CHttpConnection::onRequestLate, &CHttpConnection::onIdleLate,
                                 &CHttpConnection::onDrainLate, &CHttpConnection::onAnswerLate,
                                 &CHttpConnection::serveIfUpgraded};
  m_owner.serve(m_id, kOnLate[static_cast<std::size_t>(what)]);
}

}  // namespace web::edge
