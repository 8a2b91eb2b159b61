#include "server/web/poco/WebSocketConnection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <utility>

#include <Poco/Net/NetException.h>

#include "shared/Log.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

using Poco::Net::WebSocket;
using EFrameType = ws::CFrameBase::EFrameType;

constexpr std::size_t kLongestClientMessage = 2048;
constexpr std::size_t kCloseStatusSize = 2;

}  // namespace

CWebSocketConnection::CWebSocketConnection(Request& request, Response& response, const WebSocketTimes& times)
    : m_times(times), m_socket(request, response) {
  const Poco::Timespan timeout(std::chrono::microseconds(times.transferTimeout).count());
  m_socket.setSendTimeout(timeout);
  m_socket.setReceiveTimeout(timeout);
}

void CWebSocketConnection::run() {
  while (true) {
    if (Clock::now() >= m_nextTimeFrame)
      sendTime();
    for (const auto& pending : m_feed.take())
      send(pending());

    // The pong may have come while we were sending: it is overdue only when there is nothing left to read.
    if (!waitForClientOrFeed())
      keepAlive();
    else if (!receive())
      return;
  }
}

// True when the client has sent something, or has gone.
bool CWebSocketConnection::waitForClientOrFeed() {
  if (m_socket.available() > 0)  // counts what POCO and TLS have buffered, of which poll() knows nothing
    return true;

  const auto deadline = std::min(m_nextTimeFrame, m_keepAliveDeadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  std::array<pollfd, 2> sources{{{m_socket.impl()->sockfd(), POLLIN, 0}, {m_feed.descriptor(), POLLIN, 0}}};
  ::poll(sources.data(), sources.size(), std::max(0, static_cast<int>(left.count())));
  return sources[0].revents != 0;
}

void CWebSocketConnection::keepAlive() {
  if (Clock::now() < m_keepAliveDeadline)
    return;
  if (m_awaitsPong)
    throw shared::exception::CException("No answer to ping");

  send(WebSocket::FRAME_OP_PING, "Virelo play PING");
  m_awaitsPong = true;
  m_keepAliveDeadline = Clock::now() + m_times.pongTimeout;
}

// False when the connection is over.
bool CWebSocketConnection::receive() {
  std::optional<ws::CFrameBase> frame;
  try {
    if (!receiveFrame(frame)) {
      VIRELO_LOG(debug) << "Websocket connection lost";
      return false;
    }
  } catch (const Poco::Exception& exception) {
    VIRELO_LOG(debug) << "Websocket receiveFrame Poco::Exception : " << exception.displayText();
    return false;
  } catch (const std::exception& exception) {
    VIRELO_LOG(debug) << "Websocket receiveFrame std::exception : " << exception.what();
    return false;
  }

  if (frame)
    obey(*frame);
  return true;
}

bool CWebSocketConnection::receiveFrame(std::optional<ws::CFrameBase>& completed) {
  std::array<char, kLongestClientMessage> buffer;
  int flags = 0;
  const int size = m_socket.receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
  if (size < 0 || (size == 0 && flags == 0))  // an empty frame has flags
    return false;

  const std::string_view payload(buffer.data(), static_cast<std::size_t>(size));
  switch (flags & WebSocket::FRAME_OP_BITMASK) {
    case WebSocket::FRAME_OP_CLOSE:
      send(WebSocket::FRAME_OP_CLOSE, payload.substr(0, kCloseStatusSize));
      return false;
    case WebSocket::FRAME_OP_PING:
      send(WebSocket::FRAME_OP_PONG, payload);
      break;
    case WebSocket::FRAME_OP_PONG:
      m_awaitsPong = false;
      m_keepAliveDeadline = Clock::now() + m_times.pingInterval;
      break;
    case WebSocket::FRAME_OP_TEXT:
      m_partialText.emplace();
      [[fallthrough]];
    case WebSocket::FRAME_OP_CONT:
      if (m_partialText)
        completed = appendText(payload, (flags & WebSocket::FRAME_FLAG_FIN) != 0);
      break;
    default:
      break;
  }
  return true;
}

std::optional<ws::CFrameBase> CWebSocketConnection::appendText(std::string_view text, bool isFinal) {
  if (m_partialText->append(text).size() > kLongestClientMessage)
    throw Poco::Net::WebSocketException("Message too big", WebSocket::WS_ERR_PAYLOAD_TOO_BIG);
  if (!isFinal)
    return std::nullopt;

  const auto message = *std::exchange(m_partialText, std::nullopt);
  VIRELO_LOG(debug) << "Websocket receive data : " << message;
  auto frame = ws::parseClientFrame(message);
  if (!frame)
    VIRELO_LOG(debug) << "Fail to parse received data";
  return frame;
}

void CWebSocketConnection::obey(const ws::CFrameBase& frame) {
  const auto type = frame.getType();
  if (type == EFrameType::kAcquisitionFilter) {
    VIRELO_LOG(information) << "Receive acquisition filter : " << frame.serialize();
    m_feed.filterAcquisitions(ws::CAcquisitionFilterFrame(frame).getKeywordIds());
  } else if (type == EFrameType::kIsAlive) {
    send(ws::CIsAliveFrame());
  } else {
    VIRELO_LOG(warning) << "Received websocket frame with unsupported type : " << type.toString();
  }
}

void CWebSocketConnection::sendTime() {
  send(ws::CTimeNotificationFrame(shared::currentTime::Provider().now()));
  m_nextTimeFrame = Clock::now() + m_times.timeFrameInterval;
}

void CWebSocketConnection::send(const ws::CFrameBase& frame) {
  send(WebSocket::FRAME_OP_TEXT, frame.serialize());
}

// A frame that could not be sent may be half written, so nothing can follow it.
void CWebSocketConnection::send(int opcode, std::string_view payload) {
  const auto size = static_cast<int>(payload.size());
  if (m_socket.sendFrame(payload.data(), size, WebSocket::FRAME_FLAG_FIN | opcode) < size)
    throw shared::exception::CException(opcode == WebSocket::FRAME_OP_PING ? "Fail to send PING frame"
                                                                           : "Fail to send frame");
}

}  // namespace web::poco
