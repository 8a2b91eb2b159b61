#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/web/edge/Budget.h"
#include "server/web/edge/LoopCore.h"
#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Framing.h"
#include "server/web/http/Message.h"
#include "server/web/http/Upgrade.h"

namespace web::edge {

class CTransport;

/// A piece of an answer's body, as its source gave it; it is sent from these bytes.
struct Piece {
  std::string bytes;
  bool isLast = false;
  bool hasFailed = false;    // the source threw, and the answer is cut short
  bool readsOn = false;      // the worker that read it goes on with the next
  std::size_t retained = 0;  // what the source holds after it, as IBodySource::held() says
};

/// What a worker that reads an answer's pieces one after another shares with the loop that sends them. While the
/// client has taken all but the last piece that the worker gave, the worker reads the next at once, so that a client
/// that keeps up never waits for the loop's turn and a worker's between two pieces; one that does not holds two pieces
/// at most. The room of a piece sent goes back to the worker for the next one.
class CReadingOn {
public:
  /// On the loop's thread: all the pieces that it was given are sent, `count` of them.
  void sent(std::size_t count) { m_sent.store(count, std::memory_order_release); }
  /// On the loop's thread: the answer is given up, and nothing more is to be read.
  void stop() { m_stops.store(true, std::memory_order_release); }
  void giveRoom(std::string room);

  /// On the worker's: once it has read `count` pieces, whether it reads the next.
  bool readsOn(std::size_t count) const {
    return !m_stops.load(std::memory_order_acquire) && m_sent.load(std::memory_order_acquire) + 1 >= count;
  }
  std::string takeRoom();

private:
  std::atomic<std::size_t> m_sent{0};
  std::atomic<bool> m_stops{false};
  std::mutex m_mutex;  // guards m_room
  std::string m_room;
};

/// What a connection waits for until its socket is ready again or one of its times has come.
struct Wait {
  std::optional<std::uint32_t> events;                   // of the poll; none keeps what the socket is watched for
  Clock::time_point writeBy = Clock::time_point::max();  // past which a client that takes nothing is given up
  Clock::time_point due = Clock::time_point::max();      // when an upgraded protocol has something to send
};

/// Writes a connection's answers as its socket drains: a head and a body held in memory, a body pulled from its source
/// a piece at a time (in chunks where the framing says so), and once upgraded, what its protocol gives back for what
/// the client sends and for the time. The loop's thread alone; it belongs to one connection, whose state says which
/// of these it does, and which alone reads the socket, watches it and arms its timers from what the writer says.
class CAnswerWriter {
public:
  class IConnection {
  public:
    virtual ~IConnection() = default;
    /// The answers' budget has no room for the next piece: flush is to be called again once it has.
    virtual void awaitRoom() = 0;
  };

  enum class EOutcome {
    kSent,    // all of it, and the body has no more
    kWaits,   // for the socket, the budget or the protocol
    kPulls,   // the source's next pieces are to be read on a worker, as startPull says, and given to takePiece;
              // flushWhilePulling meanwhile
    kFailed,  // the connection is to be reset
    kOver,    // of an upgraded connection, whose protocol has ended and whose output is all sent
  };

  /// What a call came to, and what the connection is to wait for until the next.
  struct Result {
    EOutcome outcome = EOutcome::kWaits;
    Wait wait;
  };

  /// The budget is that of all the answers' pieces read from their sources and not sent yet.
  CAnswerWriter(std::uint64_t id, CTransport& transport, CLoopCore& core, CBudget& budget,
                const http::ConnectionLimits& limits, IConnection& connection);
  ~CAnswerWriter();
  CAnswerWriter(const CAnswerWriter&) = delete;
  CAnswerWriter& operator=(const CAnswerWriter&) = delete;

  /// Writes the answer's head, and takes its body or its source. Whether the connection closes once it is sent.
  bool begin(http::Answer answer, const http::Asked& asked, std::string_view server);
  Result flush();
  /// Writes what it holds, and pulls nothing: the next piece is on a worker.
  Result flushWhilePulling();
  /// What a worker is to read, once flush has said kPulls: the source, the most of its first piece and the room for
  /// it, and while the budget has room for a second piece, the most of each that it reads on and what it shares with
  /// the writer meanwhile.
  struct Pull {
    std::shared_ptr<http::IBodySource> source;
    std::size_t size = 0;
    std::string room;
    std::shared_ptr<CReadingOn> readingOn;
    std::size_t sizeReadOn = 0;
    std::size_t piecesBefore = 0;  // given to the client before the first that the worker reads, and not taken yet
  };
  Pull startPull();
  /// A piece that the worker read; one that it reads on after keeps the writer pulling.
  Result takePiece(Piece& piece);

  /// The answer's status was 101 and it is sent: the protocol that follows, fed with what came after the request.
  bool upgrades() const { return m_upgrade != nullptr; }
  /// `wake` is the protocol's, for any thread.
  void startUpgraded(std::string input, std::function<void()> wake);
  /// Past its bound of bytes waiting to be sent, or once its protocol is over, the client is read no more: what it
  /// sends then waits in the system's buffers, and the loop is woken only by what it takes.
  bool wantsInput() const;
  /// What the client sent, once upgraded; or that it sends no more.
  void receive(std::string_view bytes, Clock::time_point now);
  void endInput();
  /// Writes what the protocol has due.
  Result serveUpgraded(Clock::time_point now);

  /// Ready for the next answer; an idle connection holds nothing of a large one.
  void clear();

  /// The next piece, read by whichever thread reads the source; what the source throws cuts the answer short.
  static Piece readPiece(http::IBodySource& source, std::size_t size, std::string room);

private:
  Result writeOut(bool mayPull);
  Result timed(Result result) const;
  bool refill();
  bool holdPiece();
  bool holdPieceAhead();
  void releasePiece();
  void endReadingOn();
  void countRetained(std::size_t retained);
  /// The most that the next piece may be, so that it fits beside what waits to be sent in the room that a piece holds
  /// of the budget.
  std::size_t pieceRoom() const;
  void releaseAll();
  void append(Piece& piece);
  void appendBytes(std::string& bytes);
  std::string& text();
  std::string& unsentText();
  void markSent(std::size_t count);
  void clearOutput();
  void resetProgress();
  std::size_t unsent() const;

  const std::uint64_t m_id;
  CTransport& m_transport;
  CLoopCore& m_core;
  CBudget& m_budget;
  const http::ConnectionLimits& m_limits;
  IConnection& m_connection;

  /// Of the output: the writer's own text (the head, the chunks' framing, what an upgraded protocol gives), or bytes
  /// that a body was made in, which are sent from where they are and to which nothing is appended.
  struct Part {
    std::string bytes;
    bool isOwnText = true;
  };
  std::vector<Part> m_output;                   // what waits to be sent, in its order; a part is let go once it is sent
  std::size_t m_sent = 0;                       // of the first part
  std::string m_room;                           // of a piece sent while more are to be read
  std::shared_ptr<http::IBodySource> m_source;  // shared with the worker that pulls it
  bool m_holdsPiece = false;                    // while a piece is read or waits to be sent
  std::size_t m_held = 0;                       // of the budget, for that piece
  std::size_t m_heldAhead = 0;                  // of the budget, for the piece that a worker reads on
  std::shared_ptr<CReadingOn> m_readingOn;      // while a worker may read on
  std::size_t m_piecesTaken = 0;                // of those that it reads, and the first piece when it reads ahead
  bool m_isFirstPiece = false;                  // of the body, still to be taken from its source
  bool m_pullsAhead = false;                    // the next piece, while the first waits to be sent
  std::size_t m_retained = 0;                   // of the budget, for what the source holds between its pieces
  std::shared_ptr<http::IUpgrade> m_upgrade;
  bool m_isChunked = false;
  // Of the output, while some waits; none while a worker reads the next piece and the client has taken nothing since,
  // as it is not to blame while the source takes its time.
  Clock::time_point m_progressDeadline = Clock::time_point::max();
};

}  // namespace web::edge
