#pragma once

#include <chrono>
#include <cstddef>

namespace web::edge {

/// What the web server grants a client.
struct ConnectionLimits {
  /// What a request may carry; a longer body is not waited for.
  std::size_t maximumBodySize = 1024 * 1024;
  /// What the bodies of all the requests in flight may hold at once; while they do, no more of any body is read.
  std::size_t bodyBudget = 16 * 1024 * 1024;
  /// A body of at most smallBody bytes that finds the budget spent takes from a reserve of smallBodyReserve bytes, so
  /// that a command never waits behind bodies that were only announced.
  std::size_t smallBody = 16 * 1024;
  std::size_t smallBodyReserve = 2 * 1024 * 1024;
  /// From the connection to the last byte of the request's head, the TLS handshake included; the body, once the head
  /// has come, has as long again. Also how long a client may go on sending once it has its answer.
  std::chrono::milliseconds requestDeadline = std::chrono::seconds(5);
  /// An answer, or a websocket's frames, of which the client takes nothing for that long is given up.
  std::chrono::milliseconds answerTimeout = std::chrono::seconds(10);
  /// How long a connection may stay open between its requests.
  std::chrono::milliseconds idleDeadline = std::chrono::seconds(15);
  /// Connections whose request is still coming, those that wait for their next one among them; past that, the one
  /// idle the longest is closed, or else the oldest.
  std::size_t maximumPending = 1024;
  /// Connections held at once, whatever they do, by all the loops together: past that, one that drains, idles or
  /// waits for its request is closed, and else new ones wait in the listener's backlog.
  std::size_t maximumConnections = 2048;
  /// What the answers of all the connections may have read from their sources and not sent yet; while it is spent,
  /// the others wait for room before they read their next piece.
  std::size_t answerBudget = 12 * 1024 * 1024;
  /// Threads that run handlers at once; further requests wait for one of them.
  std::size_t maximumWorkers = 64;
  /// Requests given to the workers and not answered yet; past that, new connections wait in the listener's backlog.
  std::size_t maximumHandled = 256;
};

}  // namespace web::edge
