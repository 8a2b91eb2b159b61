/*
 * Keeps one websocket client from handshake to end in the worker that took the request, and logs
 * what ended it. A place is taken first and given back on return, so the count covers the whole
 * connection. serve() answers a failed handshake and rethrows, and handleRequest() then logs the
 * failure.
 */
#include "server/web/poco/WebSocketRequestHandler.h"

#include <Poco/Net/NetException.h>

#include "shared/Log.h"
#include "shared/Random.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

using Poco::Net::WebSocket;

// Takes a place even when none is free, and gives it back either way. With 1 free, the first
// client reads 1 and leaves 0; a second reads 0, leaves -1 and is refused, which brings the count
// back to 0.
class CPlace {
public:
  explicit CPlace(std::atomic<int>& freePlaces) : m_freePlaces(freePlaces), m_wasFree(freePlaces-- > 0) {}
  ~CPlace() { ++m_freePlaces; }
  CPlace(const CPlace&) = delete;
  CPlace& operator=(const CPlace&) = delete;

  bool wasFree() const { return m_wasFree; }

private:
  std::atomic<int>& m_freePlaces;
  const bool m_wasFree;
};

void refuseHandshake(const Poco::Net::WebSocketException& failure, Response& response) {
  if (failure.code() == WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION)
    response.set("Sec-WebSocket-Version", WebSocket::WEBSOCKET_VERSION);
  sendEmpty(response, Response::HTTP_BAD_REQUEST);
}

}  // namespace

void CWebSocketRequestHandler::handleRequest(Request& request, Response& response) {
  const CPlace place(m_freePlaces);
  if (!place.wasFree()) {
    VIRELO_LOG(warning) << "Too many websocket clients, one is refused";
    return sendEmpty(response, Response::HTTP_SERVICE_UNAVAILABLE);
  }

  shared::CLog::setThreadName("Websocket connection " + shared::CRandom::generateUUID());
  VIRELO_LOG(information) << "New websocket client";
  try {
    serve(request, response);
  } catch (const shared::exception::CException& exception) {
    VIRELO_LOG(error) << "Websocket request handler exception : " << exception.what();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Websocket request handler std exception : " << shared::exception::describe(exception);
  } catch (...) {
    VIRELO_LOG(error) << "Websocket request handler unknown exception";
  }
  VIRELO_LOG(information) << "Websocket client lost";
}

void CWebSocketRequestHandler::serve(Request& request, Response& response) const {
  try {
    CWebSocketConnection(request, response, m_times).run();
  } catch (const Poco::Net::WebSocketException& failure) {
    // Once the handshake is answered the stream carries websocket frames, and no HTTP answer can
    // follow.
    if (!response.sent())
      refuseHandshake(failure, response);
    throw;
  }
}

}  // namespace web::poco
