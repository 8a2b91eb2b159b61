#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/web/edge/BodyBudget.h"
#include "server/web/edge/LoopCore.h"
#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Framing.h"
#include "server/web/http/Message.h"
#include "server/web/http/Upgrade.h"

namespace web::edge {

class CTransport;

/// A piece of an answer's body, as its source gave it.
struct Piece {
  std::string bytes;
  bool isLast = false;
  bool hasFailed = false;  // the source threw, and the answer is cut short
};

/// Writes a connection's answers as its socket drains: a head and a body held in memory, a body pulled from its source
/// a piece at a time (in chunks where the framing says so), and once upgraded, what its protocol gives back for what
/// the client sends and for the time. The loop's thread alone; it belongs to one connection, which it tells of what it
/// cannot do itself.
class CAnswerWriter {
public:
  class IConnection {
  public:
    virtual ~IConnection() = default;
    /// The source's next piece is to be read on a worker, and given to takePiece.
    virtual void pullPiece(std::shared_ptr<http::IBodySource> source) = 0;
    /// What was written has waited for the client past the answer's timeout.
    virtual void onAnswerTimer() = 0;
    /// The upgraded protocol has something due.
    virtual void onProtocolTimer() = 0;
    /// The answers' budget has no room for the next piece: flush is to be called again once it has.
    virtual void awaitRoom() = 0;
  };

  enum class EOutcome {
    kSent,    // all of it, and the body has no more
    kWaits,   // for the socket or the source, which is watched or pulled
    kFailed,  // the connection is to be reset
    kOver,    // of an upgraded connection, whose protocol has ended and whose output is all sent
  };

  /// The budget is that of all the answers' pieces read from their sources and not sent yet.
  CAnswerWriter(std::uint64_t id, CTransport& transport, std::optional<std::uint32_t>& watched, CLoopCore& core,
                CBodyBudget& budget, const http::ConnectionLimits& limits, IConnection& connection);
  ~CAnswerWriter();
  CAnswerWriter(const CAnswerWriter&) = delete;
  CAnswerWriter& operator=(const CAnswerWriter&) = delete;

  /// Writes the answer's head, and takes its body or its source. Whether the connection closes once it is sent.
  bool begin(http::Answer answer, const http::Asked& asked, std::string_view server);
  EOutcome flush();
  EOutcome takePiece(Piece& piece);

  /// The answer's status was 101 and it is sent: the protocol that follows, fed with what came after the request.
  bool upgrades() const { return m_upgrade != nullptr; }
  /// `wake` is the protocol's, for any thread.
  EOutcome startUpgraded(std::string input, std::function<void()> wake);
  EOutcome serveUpgraded();

  /// Ready for the next answer; an idle connection holds nothing of a large one.
  void clear();
  /// The answer's timers are stopped, as the connection goes on to something else.
  void stopTimers();

  static Piece readPiece(http::IBodySource& source, std::size_t size);
  static Piece cutShort(const std::exception& exception);

private:
  EOutcome writeOut();
  bool refill();
  bool holdPiece();
  void releasePiece();
  void append(Piece& piece);
  void resetProgress();
  std::uint32_t readEvents() const;
  std::size_t unsent() const { return m_output.size() - m_sent; }
  void watch(std::uint32_t events);

  const std::uint64_t m_id;
  CTransport& m_transport;
  std::optional<std::uint32_t>& m_watched;
  CLoopCore& m_core;
  CBodyBudget& m_budget;
  const http::ConnectionLimits& m_limits;
  IConnection& m_connection;

  std::string m_output;
  std::size_t m_sent = 0;
  std::shared_ptr<http::IBodySource> m_source;  // shared with the worker that pulls it
  std::size_t m_held = 0;                       // of the budget, while a piece is read or waits to be sent
  std::shared_ptr<http::IUpgrade> m_upgrade;
  Clock::time_point m_progressDeadline;  // of the output, while some waits
  bool m_isChunked = false;
  bool m_isPulling = false;
  bool m_isUpgraded = false;
  bool m_isTimed = false;  // whether the progress timer is to be set to its deadline once the writing stops
  CTimer m_progressTimer;
  CTimer m_protocolTimer;
};

}  // namespace web::edge
