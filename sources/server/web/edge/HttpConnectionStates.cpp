#include "server/web/edge/HttpConnection.h"
#include "shared/Log.h"

// A connection's states: the handler that each runs when its socket is ready, what each does once its read timer is
// due, the one way from one to the next, and what each waits for.

namespace web::edge {

struct CHttpConnection::Traits {
  EState state;
  Handler onReady;
  Handler onReadLate;
  bool isPending;  // its request is still coming, or is to be, as it waits for it
  bool isHanded;   // to a worker, for its head to be judged or its request handled
  bool isWriting;  // the write timer is its answer's
};

namespace {

template <typename Traits, std::size_t count>
constexpr bool isOneForEachState(const Traits (&traits)[count]) {
  for (std::size_t index = 0; index < count; ++index)
    if (static_cast<std::size_t>(traits[index].state) != index)
      return false;
  return count == static_cast<std::size_t>(decltype(traits[0].state)::kClosed) + 1;
}

}  // namespace

const CHttpConnection::Traits& CHttpConnection::traitsOf(EState state) {
  using C = CHttpConnection;
  static constexpr Traits kTraits[] = {
      {EState::kHandshake, &C::shakeHands, &C::onRequestLate, true, false, false},
      {EState::kIdle, &C::readRequest, &C::onIdleLate, true, false, false},
      {EState::kReading, &C::readRequest, &C::onRequestLate, true, false, false},
      {EState::kAdmitting, &C::waitForHandler, &C::neverLate, true, true, false},
      {EState::kReadingBody, &C::readRequest, &C::onRequestLate, true, false, false},
      {EState::kHandling, &C::waitForHandler, &C::neverLate, false, true, false},
      {EState::kWriting, &C::write, &C::neverLate, false, false, true},
      {EState::kPulling, &C::writeWhilePulling, &C::neverLate, false, false, true},
      {EState::kUpgraded, &C::serveUpgraded, &C::serveUpgraded, false, false, true},
      {EState::kDraining, &C::drain, &C::onDrainLate, false, false, false},
      {EState::kClosed, &C::waitForHandler, &C::neverLate, false, false, false},
  };
  static_assert(isOneForEachState(kTraits), "a state's traits are missing or out of the order of EState");
  return kTraits[static_cast<std::size_t>(state)];
}

// The one place where the state, what is watched and the timers change; entering the same state again changes what
// it waits for alone. The read timer's deadline is the state's, but for an upgraded protocol, whose next time the wait
// gives as it gives that of the answer's progress.
void CHttpConnection::enter(EState next, const Wait& wait) {
  const auto previous = std::exchange(m_state, next);
  if (previous != next)
    change(previous, next);
  m_readTimer.arm(next == EState::kUpgraded ? wait.due : m_readBy);
  m_writeTimer.arm(traitsOf(next).isWriting ? wait.writeBy : Clock::time_point::max());
  if (wait.events)
    watch(*wait.events);
}

// The loop's counts, the lists by age and the read timer's deadline.
void CHttpConnection::change(EState previous, EState next) {
  const auto& was = traitsOf(previous);
  const auto& is = traitsOf(next);
  if (was.isPending != is.isPending)
    is.isPending ? ++m_shared.pending : --m_shared.pending;
  if (was.isHanded != is.isHanded) {
    if (is.isHanded) {
      ++m_shared.handed;
    } else {
      --m_shared.handed;
      m_owner.onHandedFewer();
    }
  }
  if (previous == EState::kHandshake)
    releaseBody();

  switch (next) {
    case EState::kHandshake:
    case EState::kReading:
    case EState::kReadingBody:
      // The handshake's deadline is its request's; a body once admitted has a deadline of its own.
      if (previous != EState::kHandshake)
        awaitRequestUntil(m_shared.core.now() + m_shared.limits.requestDeadline);
      break;
    case EState::kIdle:
      waitIn(m_shared.idle, m_shared.limits.idleDeadline);
      break;
    case EState::kDraining:
      waitIn(m_shared.draining, m_shared.limits.requestDeadline);
      break;
    case EState::kAdmitting:
    case EState::kHandling:
    case EState::kWriting:
    case EState::kPulling:
    case EState::kUpgraded:
    case EState::kClosed:
      // The client is not to blame while a handler takes its time.
      m_place.leave();
      m_readBy = Clock::time_point::max();
      break;
  }
}

void CHttpConnection::waitIn(CByAge& byAge, Clock::duration deadline) {
  const auto now = m_shared.core.now();
  m_place.enter(byAge, now);
  m_readBy = now + deadline;
}

void CHttpConnection::awaitRequestUntil(Clock::time_point deadline) {
  m_place.enter(m_shared.awaited, deadline);
  m_readBy = deadline;
}

void CHttpConnection::onReady() {
  (this->*traitsOf(m_state).onReady)();
}

void CHttpConnection::onReadLate() {
  (this->*traitsOf(m_state).onReadLate)();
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

// The worker reads on while the client keeps up, each piece posted as soon as it is read.
void CHttpConnection::pullPiece() {
  m_shared.core.onWorkerPosting([pull = m_writer.startPull(), &owner = m_owner, id = m_id](CMailbox& mailbox) mutable {
    for (std::size_t count = pull.piecesBefore + 1;; ++count) {
      auto piece = CAnswerWriter::readPiece(*pull.source, pull.size, std::move(pull.room));
      piece.readsOn = pull.readingOn && !piece.isLast && !piece.hasFailed && pull.readingOn->readsOn(count);
      const auto readsOn = piece.readsOn;
      mailbox.post([&owner, id, piece = std::move(piece)]() mutable {
        owner.serve(id, [&piece](CHttpConnection& connection) { connection.onPiece(piece); });
      });
      if (!readsOn)
        return;
      pull.size = pull.sizeReadOn;
      pull.room = pull.readingOn->takeRoom();
    }
  });
}

// The last piece that the worker reads ends the pulling.
void CHttpConnection::onPiece(Piece& piece) {
  if (m_state != EState::kPulling)
    return;
  if (!piece.readsOn)
    enter(EState::kWriting);
  follow(m_writer.takePiece(piece));
}

}  // namespace web::edge
