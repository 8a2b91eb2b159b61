#include "server/web/poco/WebSocketConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>

#include "shared/Log.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

using Poco::Net::WebSocket;
using ws::ECloseCode;
using EFrameType = ws::CFrameBase::EFrameType;
using EKind = ws::CClientMessage::EKind;

constexpr std::size_t kLongestClientMessage = 2048;
constexpr std::size_t kCloseStatusSize = 2;
constexpr std::size_t kLongestControlPayload = 125;
// Read at one go, so that a client that floods keeps the connection neither from its deadlines nor from its feed.
constexpr std::size_t kMostReadAtOnce = 16 * 1024;
constexpr std::size_t kTlsRecordHeaderSize = 5;
constexpr std::size_t kLongestTlsRecord = kTlsRecordHeaderSize + 16 * 1024 + 2048;
constexpr unsigned char kTlsAlert = 21;
constexpr unsigned char kTlsApplicationData = 23;

Poco::Net::HTTPServerRequestImpl& implementationOf(Request& request) {
  return static_cast<Poco::Net::HTTPServerRequestImpl&>(request);
}

}  // namespace

// What the client has sent, read without waiting for more. Through TLS, a record is read only once it is whole on the
// socket, as the TLS library would otherwise wait for the rest of it however long the client takes.
class CWebSocketConnection::CInput {
public:
  CInput(Request& request, ws::CMessageReader& reader)
      : m_socket(implementationOf(request).socket()), m_isSecure(m_socket.secure()) {
    Poco::Buffer<char> readPastTheRequest(0);
    implementationOf(request).session().drainBuffer(readPastTheRequest);
    reader.append(std::string_view(readPastTheRequest.begin(), readPastTheRequest.size()));
  }

  int descriptor() const { return m_socket.impl()->sockfd(); }

  /// What TLS has already taken from the socket, of which poll() knows nothing.
  bool hasBuffered() { return m_isSecure && m_socket.available() > 0; }

  /// Bytes have come that cannot be read before the others of their record.
  bool isPartial() const { return m_lowWater > 1; }

  void noteHangUp() { m_hasHungUp = true; }

  /// Appends some of what has come; false once the client has closed. Throws what the socket threw.
  bool readInto(ws::CMessageReader& reader) { return m_isSecure ? readSecure(reader) : readPlain(reader); }

private:
  bool readPlain(ws::CMessageReader& reader) const {
    std::array<char, 4096> buffer;
    for (std::size_t total = 0; total < kMostReadAtOnce;) {
      const auto count = ::recv(descriptor(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (count > 0) {
        reader.append(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        total += static_cast<std::size_t>(count);
      } else if (count == 0 || errno != EINTR) {
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
    return true;
  }

  bool readSecure(ws::CMessageReader& reader) {
    std::array<char, 16 * 1024> buffer;
    for (std::size_t total = 0; total < kMostReadAtOnce;) {
      if (!hasBuffered() && !hasWholeRecord())
        return !m_hasHungUp || !isPartial();
      const int count = m_socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
      if (count == 0)
        return false;
      if (count > 0) {  // else the record held no data
        reader.append(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        total += static_cast<std::size_t>(count);
      }
    }
    return true;
  }

  // True when the TLS library can read without waiting: up to a record of data or an alert, each record is whole on
  // the socket. Else poll() is to wake only once the next record is.
  bool hasWholeRecord() {
    std::array<unsigned char, kLongestTlsRecord> peeked;
    const auto size = ::recv(descriptor(), peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      setLowWater(1);
      return false;
    }
    if (size <= 0)  // the end, or a failure, which the TLS library reports
      return true;

    std::size_t wanted = 0;
    for (std::size_t position = 0; wanted == 0;) {
      const auto end = position + kTlsRecordHeaderSize;
      if (end > static_cast<std::size_t>(size)) {
        wanted = end;
        break;
      }
      const auto recordEnd = end + (std::size_t{peeked[position + 3]} << 8 | peeked[position + 4]);
      if (recordEnd > static_cast<std::size_t>(size)) {
        wanted = recordEnd;
      } else if (peeked[position] == kTlsApplicationData || peeked[position] == kTlsAlert) {
        setLowWater(1);
        return true;
      }
      position = recordEnd;
    }
    if (wanted > peeked.size())
      throw ws::CCloseFailure(ECloseCode::kPolicyViolation, "TLS records too long");
    setLowWater(static_cast<int>(wanted));
    return false;
  }

  void setLowWater(int bytes) {
    if (bytes != m_lowWater && ::setsockopt(descriptor(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
      m_lowWater = bytes;
  }

  Poco::Net::StreamSocket m_socket;  // the one under the websocket
  const bool m_isSecure;
  int m_lowWater = 1;
  bool m_hasHungUp = false;
};

CWebSocketConnection::CWebSocketConnection(Request& request, Response& response, const WebSocketTimes& times)
    : m_times(times),
      m_reader(kLongestClientMessage),
      m_input(std::make_unique<CInput>(request, m_reader)),
      m_socket(request, response) {
  const Poco::Timespan timeout(std::chrono::microseconds(times.transferTimeout).count());
  m_socket.setSendTimeout(timeout);
  m_socket.setReceiveTimeout(timeout);  // reads do not wait, but should the TLS library ever do so
}

CWebSocketConnection::~CWebSocketConnection() = default;

void CWebSocketConnection::run() {
  if (!receive())  // what came with the request
    return;
  while (true) {
    if (Clock::now() >= m_nextTimeFrame)
      sendTime();
    for (const auto& pending : m_feed.take())
      send(pending());

    if (waitForClientOrFeed() && !receive())
      return;
    if (!checkDeadlines())
      return;
  }
}

// True when the client has sent something, or has gone.
bool CWebSocketConnection::waitForClientOrFeed() {
  if (m_input->hasBuffered())
    return true;

  auto deadline = std::min(m_nextTimeFrame, m_keepAliveDeadline);
  if (m_messageDeadline)
    deadline = std::min(deadline, *m_messageDeadline);
  return waitForClient(deadline, m_feed.descriptor());
}

bool CWebSocketConnection::waitForClient(Clock::time_point deadline, int otherDescriptor) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  std::array<pollfd, 2> sources{{{m_input->descriptor(), POLLIN | POLLRDHUP, 0}, {otherDescriptor, POLLIN, 0}}};
  ::poll(sources.data(), sources.size(), std::max(0, static_cast<int>(left.count())));
  if ((sources[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
    m_input->noteHangUp();
  return sources[0].revents != 0;
}

// The pong may have come while we were sending, so this follows the reading of what has come.
bool CWebSocketConnection::checkDeadlines() {
  if (m_messageDeadline && Clock::now() >= *m_messageDeadline) {
    VIRELO_LOG(information) << "Websocket frame not whole within " << m_times.frameTimeout.count()
                            << " ms, the client is dropped";
    closeWith(ECloseCode::kPolicyViolation, "Frame not whole in time");
    return false;
  }
  keepAlive();
  return true;
}

void CWebSocketConnection::keepAlive() {
  if (Clock::now() < m_keepAliveDeadline)
    return;
  if (m_awaitsPong) {
    closeWith(ECloseCode::kPolicyViolation, "No answer to ping", Clock::now());
    throw shared::exception::CException("No answer to ping");
  }

  send(WebSocket::FRAME_OP_PING, "Virelo play PING");
  m_awaitsPong = true;
  m_keepAliveDeadline = Clock::now() + m_times.pongTimeout;
}

// False when the connection is over.
bool CWebSocketConnection::receive() {
  try {
    bool isOpen = true;
    try {
      isOpen = m_input->readInto(m_reader);
    } catch (const Poco::Exception& exception) {
      VIRELO_LOG(debug) << "Websocket receiveFrame Poco::Exception : " << exception.displayText();
      return false;
    }
    while (const auto message = m_reader.next()) {
      if (!obey(*message))
        return false;
    }
    if (!isOpen) {
      VIRELO_LOG(debug) << "Websocket connection lost";
      return false;
    }
  } catch (const ws::CCloseFailure& failure) {
    VIRELO_LOG(debug) << "Websocket client closed with code " << static_cast<int>(failure.code()) << " : "
                      << failure.what();
    closeWith(failure.code(), failure.what());
    return false;
  }

  if (!m_reader.isInsideMessage() && !m_input->isPartial())
    m_messageDeadline.reset();
  else if (!m_messageDeadline)
    m_messageDeadline = Clock::now() + m_times.frameTimeout;
  return true;
}

// False when the connection is over.
bool CWebSocketConnection::obey(const ws::CClientMessage& message) {
  switch (message.kind) {
    case EKind::kClose:
      send(WebSocket::FRAME_OP_CLOSE, std::string_view(message.payload).substr(0, kCloseStatusSize));
      return false;
    case EKind::kPing:
      send(WebSocket::FRAME_OP_PONG, message.payload);
      return true;
    case EKind::kPong:
      m_awaitsPong = false;
      m_keepAliveDeadline = Clock::now() + m_times.pingInterval;
      return true;
    case EKind::kText:
      break;
  }

  VIRELO_LOG(debug) << "Websocket receive data : " << message.payload;
  std::optional<ws::CFrameBase> frame;
  try {
    frame = ws::parseClientFrame(message.payload);
  } catch (const std::exception& exception) {
    throw ws::CCloseFailure(ECloseCode::kPolicyViolation, exception.what());
  }
  if (frame)
    obey(*frame);
  else
    VIRELO_LOG(debug) << "Fail to parse received data";
  return true;
}

void CWebSocketConnection::obey(const ws::CFrameBase& frame) {
  const auto type = frame.getType();
  if (type == EFrameType::kAcquisitionFilter) {
    VIRELO_LOG(information) << "Receive acquisition filter : " << frame.serialize();
    std::vector<int> keywordIds;
    try {
      keywordIds = ws::CAcquisitionFilterFrame(frame).getKeywordIds();
    } catch (const std::exception&) {
      closeWith(ECloseCode::kPolicyViolation, "The filter's data is no list of keyword ids");
      throw;
    }
    m_feed.filterAcquisitions(std::move(keywordIds));
  } else if (type == EFrameType::kIsAlive) {
    send(ws::CIsAliveFrame());
  } else {
    VIRELO_LOG(warning) << "Received websocket frame with unsupported type : " << type.toString();
  }
}

void CWebSocketConnection::closeWith(ECloseCode code, std::string_view reason) {
  closeWith(code, reason, Clock::now() + m_times.frameTimeout);
}

// Waits until the deadline for the client's close frame: closing with what it sent unread would reset the connection,
// and the client might lose the close frame.
void CWebSocketConnection::closeWith(ECloseCode code, std::string_view reason, Clock::time_point patience) {
  const auto status = static_cast<unsigned>(code);
  std::string payload{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  payload.append(reason.substr(0, kLongestControlPayload - payload.size()));
  try {
    send(WebSocket::FRAME_OP_CLOSE, payload);
    ws::CMessageReader reader(kLongestClientMessage);  // what follows a failure may be cut anywhere
    do {
      if (!m_input->readInto(reader))
        return;
      while (const auto message = reader.next()) {
        if (message->kind == EKind::kClose)
          return;
      }
    } while (Clock::now() < patience && waitForClient(patience, -1));
  } catch (const std::exception&) {
    // The client is gone, or speaks no better than before.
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
