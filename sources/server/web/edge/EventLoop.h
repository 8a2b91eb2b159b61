#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/web/edge/Budget.h"
#include "server/web/edge/HttpConnection.h"
#include "server/web/edge/LoopCore.h"
#include "server/web/edge/Workers.h"
#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Message.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace web::edge {

/// Owns the connections that it accepts from a listening socket on one thread, whenever no handler runs: it shakes
/// hands, reads and parses each request, has a worker judge its head before its body is read and then handle it
/// whole, and writes the answer that comes back, pulling a large body from its source as the socket drains; a
/// connection then waits for its next request, and one that upgrades stays on the loop for life. Nothing on it waits
/// for a client: each connection has a deadline for what it is doing, past which it is reset. Several loops may share
/// a listener, each connection going to one of them. start, stop and wake may be called by any thread.
class CEventLoop final : private CLoopCore::IOwner, private IConnectionOwner {
public:
  /// The listener is bound, listening and non-blocking. With a TLS context, every connection begins with a handshake
  /// in it. The context, the handler, the workers and the budgets must outlive the loop; the workers must be stopped
  /// before the handler goes. `server` is the text of the answers' "Server" header.
  CEventLoop(int listener, SSL_CTX* tls, http::IRequestHandler& handler, CWorkers& workers, Budgets& budgets,
             const http::ConnectionLimits& limits, std::string server, Now now = Clock::now);
  ~CEventLoop() override;
  CEventLoop(const CEventLoop&) = delete;
  CEventLoop& operator=(const CEventLoop&) = delete;

  void start();

  /// Stops accepting, and resets every connection. The answers of the handlers under way are then dropped.
  void stop();

  /// Makes the loop look at the clock again, as a test must after moving it.
  void wake();

private:
  void onReady(std::uint64_t key) override;
  void onWoken() override;
  void serve(std::uint64_t id, const std::function<void(CHttpConnection&)>& action) override;
  bool isOpen(std::uint64_t id) const override { return m_connections.count(id) > 0; }
  void remove(CHttpConnection& connection) override;
  void limitPending() override;
  void onHandedFewer() override { listen(true); }

  void acceptAll();
  bool makeRoom();
  void listen(bool isOn);

  const int m_listener;
  SSL_CTX* const m_tls;
  const http::ConnectionLimits m_limits;
  const std::string m_server;
  CLoopCore m_core;
  ConnectionsShared m_shared;
  std::unordered_map<std::uint64_t, std::unique_ptr<CHttpConnection>> m_connections;  // last, as they use the rest
  std::optional<std::uint32_t> m_listenerWatched;
  std::uint64_t m_lastId = 0;
  bool m_waitsForRoom = false;  // not listening until another connection ends
};

}  // namespace web::edge
