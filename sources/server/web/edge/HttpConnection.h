#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "server/web/edge/AnswerWriter.h"
#include "server/web/edge/Budget.h"
#include "server/web/edge/ByAge.h"
#include "server/web/edge/LoopCore.h"
#include "server/web/edge/Transport.h"
#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Message.h"
#include "server/web/http/RequestParser.h"

namespace web::edge {

class CHttpConnection;

/// What the connections of one loop share: the loop's own, on its thread.
struct ConnectionsShared {
  CLoopCore& core;
  http::IRequestHandler& handler;
  Budgets& budgets;
  const http::ConnectionLimits& limits;
  const std::string& server;
  std::size_t pending = 0;          // whose request is still coming
  std::size_t handed = 0;           // to the workers, and not answered yet
  std::set<std::uint64_t> starved;  // whose body waits for the budget to have room
  CByAge idle;                      // waiting for their next request, since then
  CByAge awaited;                   // whose request is under way, by its deadline
  CByAge draining;                  // answered and closing, since then
};

/// Where a loop keeps its connections.
class IConnectionOwner {
public:
  virtual ~IConnectionOwner() = default;
  /// Runs the action on the connection of that id, if it is still open; what it throws ends that connection alone.
  virtual void serve(std::uint64_t id, const std::function<void(CHttpConnection&)>& action) = 0;
  void serve(std::uint64_t id, void (CHttpConnection::*handler)()) {
    serve(id, [handler](CHttpConnection& connection) { (connection.*handler)(); });
  }
  virtual bool isOpen(std::uint64_t id) const = 0;
  /// Ends the connection, which then is no more.
  virtual void remove(CHttpConnection& connection) = 0;
  /// Past the most pending, closes one of them, which may be this one.
  virtual void limitPending() = 0;
  /// Fewer requests are with the workers, so that more may be accepted.
  virtual void onHandedFewer() = 0;
};

/// One client's HTTP/1.1 connection, on the loop that accepted it. Its state alone says what it does: which handler
/// its socket's readiness runs, whether it counts among the pending or the handed, and what its two timers mean (the
/// read timer: its request's, its next request's or its draining's deadline, or its protocol's next time once
/// upgraded; the write timer: the deadline of its answer's progress). `enter` alone changes the state, what is watched
/// and the timers. It waits for its next request (idle until its first byte), reads it, has its head judged and then
/// the whole of it handled on a worker, writes the answer that comes back, and then waits again, closes, or speaks the
/// protocol of its upgrade for life.
class CHttpConnection final : private CAnswerWriter::IConnection {
public:
  enum class EState {
    kHandshake,
    kIdle,
    kReading,      // its head
    kAdmitting,    // its head is judged on a worker
    kReadingBody,  // once its head is admitted
    kHandling,
    kWriting,
    kPulling,  // writes what it holds while a worker reads the next pieces of the answer's body
    kUpgraded,
    kDraining,
    kClosed
  };

  CHttpConnection(std::uint64_t id, int descriptor, SSL_CTX* tls, std::string peer, ConnectionsShared& shared,
                  IConnectionOwner& owner);
  ~CHttpConnection() override;
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  std::uint64_t id() const { return m_id; }

  /// Its socket is ready, or it has its turn again.
  void onReady();
  /// Ends it at once; `abandon` resets the connection. It is then no more.
  void close(bool abandon);
  /// Only while it is open; the owner's destructor ends the rest.
  void abandonOnStop();

private:
  using Handler = void (CHttpConnection::*)();
  struct Traits;

  static const Traits& traitsOf(EState state);
  void enter(EState next, const Wait& wait = {});
  void change(EState previous, EState next);
  void await(std::uint32_t events) { enter(m_state, Wait{events}); }
  /// Its request's deadline; the list of those that await theirs holds it by it.
  void awaitRequestUntil(Clock::time_point deadline);
  /// Enters a state that the server's limit may end the oldest of: since now, in that state's list, until its deadline.
  void waitIn(CByAge& byAge, Clock::duration deadline);

  void shakeHands();
  void onHandshake(EIo outcome);
  void readRequest();
  bool parse(std::string_view bytes);
  void admit();
  void onAdmitted(std::optional<http::Answer>& refusal);
  bool sendInterim();
  void handToWorker();
  void onAnswer(http::Answer& answer);
  void refuse(http::Answer answer);
  void refuse(int status, std::string_view contentType = {}, std::string_view body = {});
  void startAnswer(http::Answer answer);
  void write();
  void writeWhilePulling();
  void pullPiece();
  void onPiece(Piece& piece);
  void serveUpgraded();
  void follow(const CAnswerWriter::Result& result);
  void finishAnswer();
  void closeAfterAnswer();
  void awaitNextRequest();
  void drain();
  void waitForHandler();
  void neverLate() {}
  bool takeBody();
  void releaseBody();
  void watch(std::uint32_t events);

  /// A timer's, which runs as the socket's handlers do.
  void onReadLate();
  void onRequestLate();
  void onIdleLate();
  void onDrainLate();
  void onAnswerLate();
  void awaitRoom() override { m_shared.starved.insert(m_id); }

  const std::uint64_t m_id;
  ConnectionsShared& m_shared;
  IConnectionOwner& m_owner;
  CTransport m_transport;
  const std::string m_peer;
  EState m_state = EState::kClosed;  // until it has entered its first
  http::CRequestParser m_parser;
  bool m_hasReceived = false;  // of the request under way
  bool m_hasAnswered = false;  // a request before it
  http::Asked m_asked;
  bool m_isWhole = false;      // the request was read to its end, and the client may close at once
  bool m_closes = true;        // once the answer is sent
  std::size_t m_bodyHeld = 0;  // of m_bodyBudget
  CBudget* m_bodyBudget = nullptr;
  bool m_waitsForBody = false;  // for room in the budget, since it was last told
  std::string m_interim;        // what the socket has not taken yet of "100 Continue"
  std::string m_input;          // what came past the request or its head, which may be the next or a websocket's frames
  CByAge::CPlace m_place;       // among those idle, draining or awaiting their request, which it is at most one of
  std::optional<std::uint32_t> m_watched;                 // the poll's events, while it is watched
  Clock::time_point m_readBy = Clock::time_point::max();  // the read timer's, in the states whose deadline it is
  CTimer m_readTimer;
  CTimer m_writeTimer;
  CAnswerWriter m_writer;
};

}  // namespace web::edge
