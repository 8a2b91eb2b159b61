#pragma once

#include <atomic>

#include <Poco/Net/HTTPRequestHandler.h>

#include "server/web/poco/WebSocketConnection.h"

namespace web::poco {

/// Upgrades one request to a websocket, and keeps the worker until that ends.
class CWebSocketRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
  /// A connection takes one of the free places, which all handlers share; with none left the answer is 503.
  explicit CWebSocketRequestHandler(std::atomic<int>& freePlaces, const WebSocketTimes& times = {})
      : m_freePlaces(freePlaces), m_times(times) {}

  void handleRequest(Request& request, Response& response) override;

private:
  void serve(Request& request, Response& response) const;

  std::atomic<int>& m_freePlaces;
  const WebSocketTimes m_times;
};

}  // namespace web::poco
