#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <Poco/Net/WebSocket.h>

#include "server/web/poco/Http.h"
#include "server/web/poco/NotificationFeed.h"

namespace web::poco {

struct WebSocketTimes {
  /// From the start or the last pong to the next ping.
  std::chrono::milliseconds pingInterval = std::chrono::seconds(2);
  std::chrono::milliseconds pongTimeout = std::chrono::seconds(2);
  std::chrono::milliseconds timeFrameInterval = std::chrono::seconds(60);
  /// For a client that stops reading, or stops in the middle of a frame.
  std::chrono::milliseconds transferTimeout = std::chrono::seconds(10);
};

/// One client's websocket. A single thread both sends and receives, because a TLS session cannot be used by two.
class CWebSocketConnection {
public:
  /// Completes the handshake, or throws WebSocketException without having answered. The client hears of everything
  /// that is posted once it has the answer.
  CWebSocketConnection(Request& request, Response& response, const WebSocketTimes& times);

  /// Returns when the client has left or sent something unintelligible; throws when it is given up.
  void run();

private:
  using Clock = std::chrono::steady_clock;

  bool waitForClientOrFeed();
  void keepAlive();

  bool receive();
  bool receiveFrame(std::optional<ws::CFrameBase>& completed);
  std::optional<ws::CFrameBase> appendText(std::string_view text, bool isFinal);
  void obey(const ws::CFrameBase& frame);

  void sendTime();
  void send(const ws::CFrameBase& frame);
  void send(int opcode, std::string_view payload);

  const WebSocketTimes m_times;
  CNotificationFeed m_feed;  // before the socket, whose constructor answers the client
  Poco::Net::WebSocket m_socket;

  Clock::time_point m_nextTimeFrame = Clock::now();
  Clock::time_point m_keepAliveDeadline = Clock::now() + m_times.pingInterval;
  bool m_awaitsPong = false;
  std::optional<std::string> m_partialText;  // of a text message whose last fragment is yet to come
};

}  // namespace web::poco
