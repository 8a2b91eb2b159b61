#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/web/edge/BodyBudget.h"
#include "server/web/edge/ConnectionLimits.h"
#include "server/web/edge/Descriptor.h"
#include "server/web/edge/Workers.h"
#include "server/web/http/Message.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace web::edge {

using Clock = std::chrono::steady_clock;
/// The steady clock, or a test's.
using Now = std::function<Clock::time_point()>;

/// Owns the connections that it accepts from a listening socket on one thread, whenever no handler runs: it shakes
/// hands, reads and parses each request, has a worker judge its head before its body is read and then handle it
/// whole, and writes the answer that comes back, pulling a large body from its source as the socket drains; a
/// connection then waits for its next request, and one that upgrades stays on the loop for life. Nothing on it waits
/// for a client: each connection has a deadline for what it is doing, past which it is reset. Several loops may share
/// a listener, each connection going to one of them. start, stop and wake may be called by any thread.
class CEventLoop {
public:
  /// The listener is bound, listening and non-blocking. With a TLS context, every connection begins with a handshake
  /// in it. The context, the handler, the workers and the budget must outlive the loop; the workers must be stopped
  /// before the handler goes. `server` is the text of the answers' "Server" header.
  CEventLoop(int listener, SSL_CTX* tls, http::IRequestHandler& handler, CWorkers& workers, CBodyBudget& bodies,
             const ConnectionLimits& limits, std::string server, Now now = Clock::now);
  ~CEventLoop();
  CEventLoop(const CEventLoop&) = delete;
  CEventLoop& operator=(const CEventLoop&) = delete;

  void start();

  /// Stops accepting, and resets every connection. The answers of the handlers under way are then dropped.
  void stop();

  /// Makes the loop look at the clock again, as a test must after moving it.
  void wake();

private:
  struct Connection;
  struct Event;
  class Inbox;
  using Connections = std::unordered_map<std::uint64_t, std::unique_ptr<Connection>>;

  void run();
  template <typename Action>
  void guard(std::uint64_t id, const Action& action);
  void acceptAll();
  void onReady(Connection& connection);
  void shakeHands(Connection& connection);
  void readRequest(Connection& connection);
  bool parse(Connection& connection, std::string_view bytes);
  void admit(Connection& connection);
  void onAdmitted(Connection& connection, Event& event);
  void hand(Connection& connection);
  void answer(Connection& connection, http::Answer answer);
  void answerAtOnce(Connection& connection, http::Answer answer);
  void answerAtOnce(Connection& connection, int status, std::string_view contentType = {}, std::string_view body = {});
  void flush(Connection& connection);
  bool refill(Connection& connection);
  void pull(Connection& connection);
  void takePiece(Connection& connection, Event& event);
  void append(Connection& connection, Event& event);
  void finishAnswer(Connection& connection);
  void awaitNextRequest(Connection& connection);
  void serveUpgraded(Connection& connection);
  void drain(Connection& connection);
  void expire();
  void drop(Connection& connection, bool abandon);
  void dropOldestPending();
  void listen(bool isOn);
  void releaseBody(Connection& connection);
  void endIdleness(Connection& connection);
  std::uint32_t reading(const Connection& connection) const;

  void watch(Connection& connection, std::uint32_t events);
  void setDeadline(Connection& connection, Clock::time_point deadline);
  int waitingTime() const;

  const int m_listener;
  SSL_CTX* const m_tls;
  http::IRequestHandler& m_handler;
  const ConnectionLimits m_limits;
  const std::string m_server;
  const Now m_now;
  const CDescriptor m_epoll;
  const std::shared_ptr<Inbox> m_inbox;  // shared with the workers and the websockets' feeds, which may outlive it
  CWorkers& m_workers;
  CBodyBudget& m_bodies;
  std::thread m_thread;

  // The loop's own.
  Connections m_connections;
  std::set<std::pair<Clock::time_point, std::uint64_t>> m_deadlines;
  std::set<std::uint64_t> m_again;    // with bytes that TLS has read, or that were left for another turn
  std::set<std::uint64_t> m_starved;  // whose body waits for the budget to have room
  std::set<std::pair<Clock::time_point, std::uint64_t>> m_idle;  // waiting for their next request, since then
  std::vector<char> m_block;                                     // what a read brings, of any connection
  std::uint64_t m_lastId = 0;
  std::size_t m_pending = 0;  // whose request is still coming
  std::size_t m_handed = 0;   // to the workers, and not answered yet
  bool m_isListening = true;
};

}  // namespace web::edge
