#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <Poco/Net/WebSocket.h>

#include "server/web/poco/Http.h"
#include "server/web/poco/NotificationFeed.h"
#include "server/web/ws/MessageReader.h"

namespace web::poco {

struct WebSocketTimes {
  /// From the start or the last pong to the next ping.
  std::chrono::milliseconds pingInterval = std::chrono::seconds(2);
  std::chrono::milliseconds pongTimeout = std::chrono::seconds(2);
  std::chrono::milliseconds timeFrameInterval = std::chrono::seconds(60);
  /// For a client that stops reading.
  std::chrono::milliseconds transferTimeout = std::chrono::seconds(10);
  /// From the first byte of a client's frame to the end of its message; also how long a close frame awaits the
  /// client's.
  std::chrono::milliseconds frameTimeout = std::chrono::seconds(5);
};

/// One client's websocket. A single thread both sends and receives, because a TLS session cannot be used by two. It
/// reads only what has come, so that the deadlines hold however slowly the client sends.
class CWebSocketConnection {
public:
  /// Completes the handshake, or throws WebSocketException without having answered. The client hears of everything
  /// that is posted once it has the answer.
  CWebSocketConnection(Request& request, Response& response, const WebSocketTimes& times);
  ~CWebSocketConnection();

  /// Returns when the client has left or sent something unintelligible, having told it why; throws when it is given
  /// up.
  void run();

private:
  using Clock = std::chrono::steady_clock;
  class CInput;

  bool waitForClientOrFeed();
  bool waitForClient(Clock::time_point deadline, int otherDescriptor);
  bool checkDeadlines();
  void keepAlive();

  bool receive();
  bool obey(const ws::CClientMessage& message);
  void obey(const ws::CFrameBase& frame);

  void closeWith(ws::ECloseCode code, std::string_view reason);
  void closeWith(ws::ECloseCode code, std::string_view reason, Clock::time_point patience);

  void sendTime();
  void send(const ws::CFrameBase& frame);
  void send(int opcode, std::string_view payload);

  const WebSocketTimes m_times;
  CNotificationFeed m_feed;  // before the socket, whose constructor answers the client
  ws::CMessageReader m_reader;
  const std::unique_ptr<CInput> m_input;  // before the socket too, to take what was read past the request
  Poco::Net::WebSocket m_socket;

  Clock::time_point m_nextTimeFrame = Clock::now();
  Clock::time_point m_keepAliveDeadline = Clock::now() + m_times.pingInterval;
  bool m_awaitsPong = false;
  std::optional<Clock::time_point> m_messageDeadline;  // while a message has begun and is not whole
};

}  // namespace web::poco
