#pragma once

#include <chrono>
#include <cstddef>

namespace web::http {

/// What a websocket's session grants its client.
struct WebsocketLimits {
  /// From the start or the last pong to the next ping.
  std::chrono::milliseconds pingInterval = std::chrono::seconds(2);
  std::chrono::milliseconds pongTimeout = std::chrono::seconds(2);
  std::chrono::milliseconds timeMessageInterval = std::chrono::seconds(60);
  /// From the first byte of a client's frame to the end of its message; also how long a close frame awaits the
  /// client's.
  std::chrono::milliseconds frameTimeout = std::chrono::seconds(5);
  /// Most of the feed that may wait for a client that reads slowly, behind the frame that it is sent: that frame, which
  /// the clients share, may be longer.
  std::size_t mostQueuedBytes = 128 * 1024;
  /// Longer messages from the client end the session.
  std::size_t longestClientMessage = 2048;
  /// Sessions open at once, of which one address may hold at most half.
  int mostSessions = 112;
};

/// Every bound of what the web server grants a client, and of how much it does for one at a time. The start-up
/// options fill some; the others keep these defaults, which tests may change.
struct ConnectionLimits {
  /// What a request may carry; a longer body is not waited for.
  std::size_t maximumBodySize = 1024 * 1024;
  /// Past it, 414.
  std::size_t longestTarget = 8 * 1024;
  /// Past either, 431.
  std::size_t longestHead = 32 * 1024;
  std::size_t mostHeaders = 100;
  /// Past it, a chunk's size line is 400.
  std::size_t longestChunkLine = 1024;
  /// What the bodies of all the requests in flight may hold at once; while they do, no more of any body is read.
  std::size_t bodyBudget = 8 * 1024 * 1024;
  /// A body of at most smallBody bytes that finds the budget spent takes from a reserve of smallBodyReserve bytes, so
  /// that a command never waits behind bodies that were only announced.
  std::size_t smallBody = 16 * 1024;
  std::size_t smallBodyReserve = 2 * 1024 * 1024;
  /// The TLS library would take a ClientHello of up to 128 KiB, and hold what it claims as soon as its header has
  /// come; a browser's, with its keys, is under 8 KiB. A longer one is refused at its header.
  std::size_t longestClientHello = 32 * 1024;
  /// What a TLS handshake takes from the bodies' budget: two records of TLS, and a ClientHello of the longest.
  std::size_t handshakeHold = 80 * 1024;
  /// From the connection to the last byte of the request's head, the TLS handshake included; the body, once the head
  /// has come, has as long again. Also how long a client may go on sending once it has its answer.
  std::chrono::milliseconds requestDeadline = std::chrono::seconds(5);
  /// An answer, or a websocket's frames, of which the client takes nothing for that long is given up.
  std::chrono::milliseconds answerTimeout = std::chrono::seconds(10);
  /// How long a connection may stay open between its requests.
  std::chrono::milliseconds idleDeadline = std::chrono::seconds(15);
  /// Connections whose request is still coming, those that wait for their next one among them; past that, the one
  /// idle the longest is closed, or else the oldest. The descriptors of the process may lower it, to at most
  /// mostPendingAllowed.
  std::size_t maximumPending = 1024;
  std::size_t mostPendingAllowed = 4096;
  /// Connections held at once, whatever they do, by all the loops together: past that, one that drains, idles or
  /// waits for its request is closed, and else new ones wait in the listener's backlog. The descriptors of the process
  /// set it, between fewestConnections and mostConnections: each connection holds one, and perhaps a file's besides,
  /// beside the reservedDescriptors of the database, the plugins and the logs.
  std::size_t maximumConnections = 2048;
  std::size_t fewestConnections = 16;
  std::size_t mostConnections = 8192;
  std::size_t reservedDescriptors = 128;
  /// Connections whose request has not come yet wait in the listener's backlog too, as many as an attack may open at
  /// once.
  int backlog = 4096;
  /// What the answers of all the connections may have read from their sources and not sent yet; while it is spent,
  /// the others wait for room before they read their next piece.
  std::size_t answerBudget = 12 * 1024 * 1024;
  /// An answer's body is pulled from its source once less than lowMark waits to be sent, a piece at a time.
  std::size_t lowMark = 16 * 1024;
  std::size_t pieceSize = 64 * 1024;
  /// What an upgraded connection may have waiting to be sent, its answers to what the client sends among it: past it,
  /// the loop reads no more from the client until it takes some. Its socket's send buffer is bounded too, so that the
  /// protocol's own bound is what a client may fall behind by.
  std::size_t mostWaiting = 64 * 1024;
  int upgradedSendBuffer = 64 * 1024;
  /// Read and written at one turn, so that a client that floods or drains fast keeps the others neither from their
  /// turns nor from their deadlines.
  std::size_t mostReadAtOnce = 64 * 1024;
  std::size_t mostWrittenAtOnce = 1024 * 1024;
  /// What one read brings, of any connection of a loop.
  std::size_t readBlock = 16 * 1024;
  /// What one read brings while a request's head is still coming. What comes with the head past its end is its body's,
  /// read before the body could take its length from bodyBudget: the rest of the body waits in the system's buffers,
  /// not in the server, so that connections that wait for room hold little of their bodies beside the budget.
  std::size_t headReadBlock = 2 * 1024;
  /// Of the poll's events and of the listener's connections at one wake.
  int eventsAtOnce = 64;
  int acceptedAtOnce = 64;
  /// A loop on each core, up to mostLoops: one alone spends much of its time on the system calls of short requests.
  std::size_t mostLoops = 4;
  /// Threads that run handlers at once; further requests wait for one of them.
  std::size_t maximumWorkers = 64;
  /// Requests given to the workers and not answered yet, of all the loops together; past that, new connections wait in
  /// the listener's backlog.
  std::size_t maximumHandled = 256;
  WebsocketLimits websocket;
};

}  // namespace web::http
