/*
 * Runs one websocket client from the handshake to the close without touching the socket: received
 * bytes are passed in, and what is to be sent is appended to the caller's output. Replies, pings
 * and close frames collect in m_own, notifications in the feed, and the two are mixed only between
 * whole frames. A session is open, then closing while it waits for the client's close frame, then
 * over; a client that closes first skips the middle state. start() sets the deadlines that
 * produce() and nextTime() work from. Counted places bound the clients in all and per address.
 */
#include "server/web/ws/Session.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include <openssl/sha.h>

#include "server/logging/RefusalLog.h"
#include "server/web/http/Framing.h"
#include "server/web/ws/HouseMessages.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/currentTime/Provider.h"
#include "shared/encryption/Base64.h"

namespace web::ws {
namespace {

using EMessageType = CHouseMessage::EMessageType;
using EKind = CClientMessage::EKind;

constexpr std::size_t kCloseStatusSize = 2;
constexpr std::string_view kVersion = "13";
constexpr std::string_view kKeyGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string textFrame(const CHouseMessage& message) {
  return serverFrame(kText, message.serialize());
}

// The key is 16 bytes in base64, which is 24 characters with two of padding.
bool isKey(std::string_view key) {
  const auto decoded = shared::encryption::CBase64::decodeStrictly(key);
  return decoded && decoded->size() == 16;
}

}  // namespace

// Held by shared pointer from each place, so that a place can still be given back after the
// CPlaces that issued it is gone. One address gets half of the places, but at least one: 2 of 5, 1
// of 1.
struct CPlace::Count {
  explicit Count(int places) : free(places), share(std::max(1, places / 2)) {}

  std::mutex mutex;  // guards free and byAddress
  int free;
  std::map<std::string, int, std::less<>> byAddress;  // of those that hold any
  const int share;
};

CPlace::CPlace(std::shared_ptr<Count> count, std::string address)
    : m_count(std::move(count)), m_address(std::move(address)) {}

CPlace::~CPlace() {
  const std::lock_guard lock(m_count->mutex);
  ++m_count->free;
  // The entry is there, as take() counted this place under the same address.
  if (const auto held = m_count->byAddress.find(m_address); --held->second == 0)
    m_count->byAddress.erase(held);
}

CPlaces::CPlaces(int count) : m_count(std::make_shared<CPlace::Count>(count)) {}

std::unique_ptr<CPlace> CPlaces::take(const std::string& address) const {
  const std::lock_guard lock(m_count->mutex);
  // The lookup creates an entry of 0 for a new address. A refusal has to erase it again, or the
  // map would grow with addresses that hold nothing.
  auto& held = m_count->byAddress[address];
  if (m_count->free <= 0 || held >= m_count->share) {
    if (held == 0)
      m_count->byAddress.erase(address);
    return nullptr;
  }
  --m_count->free;
  ++held;
  return std::unique_ptr<CPlace>(new CPlace(m_count, address));
}

int CPlaces::free() const {
  const std::lock_guard lock(m_count->mutex);
  return m_count->free;
}

CSession::CSession(CNotificationHub& notifications, const http::WebsocketLimits& limits, std::unique_ptr<CPlace> place,
                   LoginWatch login)
    : m_limits(limits),
      m_place(std::move(place)),
      m_login(std::move(login)),
      m_feed(notifications, limits.mostQueuedBytes),
      m_reader(std::in_place, limits.longestClientMessage) {}

CSession::~CSession() {
  if (m_isStarted)
    VIRELO_LOG(debug) << "Websocket client lost";
}

void CSession::start(Clock::time_point now, std::function<void()> wake) {
  m_isStarted = true;
  // Due at once, so the client gets the time with the first frames produced.
  m_nextTimeMessage = now;
  m_keepAliveDeadline = now + m_limits.pingInterval;
  m_feed.onQueued(std::move(wake));
}

void CSession::receive(std::string_view bytes, std::string& output, Clock::time_point now) {
  if (m_state == EState::kOver)
    return;
  m_reader->append(bytes);
  try {
    while (m_state != EState::kOver) {
      const auto message = m_reader->next();
      if (!message)
        break;
      // While closing, other messages are read and dropped, only to reach the client's close
      // frame.
      if (m_state == EState::kClosing) {
        if (message->kind == EKind::kClose)
          m_state = EState::kOver;
      } else {
        obey(*message, now);
      }
    }
  } catch (const CCloseFailure& failure) {
    if (m_state == EState::kClosing) {
      m_state = EState::kOver;  // it speaks no better than before
      return;
    }
    VIRELO_LOG(debug) << "Websocket client closed with code " << static_cast<int>(failure.code()) << " : "
                      << shared::requestExcerpt(failure.what());
    // The reader has thrown and may not be used again; closeWith replaces it, and the bytes it
    // still held go with it.
    closeWith(failure.code(), failure.what(), now + m_limits.frameTimeout);
  }
  // The rest of a frame begun waits for produce.
  sendOwn(output, /*room*/ 0);
  if (m_state != EState::kOpen)
    return;

  // The deadline is set when a message is first left unfinished, and further bytes do not push it
  // back: a client that sends one byte at a time gains no time by it.
  if (!m_reader->isInsideMessage())
    m_messageDeadline.reset();
  else if (!m_messageDeadline)
    m_messageDeadline = now + m_limits.frameTimeout;
}

void CSession::end() {
  if (m_state == EState::kOpen)
    VIRELO_LOG(debug) << "Websocket connection lost";
  m_state = EState::kOver;
  m_feed.end();
}

void CSession::obey(const CClientMessage& message, Clock::time_point now) {
  switch (message.kind) {
    case EKind::kClose:
      // Echoes the status code without the reason. An empty payload gives an empty answer, and one
      // of a single byte has already been refused by the reader.
      m_own += serverFrame(kClose, std::string_view(message.payload).substr(0, kCloseStatusSize));
      m_state = EState::kOver;
      m_feed.end();
      return;
    case EKind::kPing:
      m_own += serverFrame(kPong, message.payload);
      return;
    case EKind::kPong:
      // The payload is not compared, and a pong that no ping asked for also puts off the next
      // ping.
      m_awaitsPong = false;
      m_keepAliveDeadline = now + m_limits.pingInterval;
      return;
    case EKind::kText:
      break;
  }

  VIRELO_LOG(debug) << "Websocket receive data : " << message.payload;
  try {
    obeyText(message.payload);
  } catch (const CCloseFailure&) {
    // CCloseFailure is a std::exception as well: without this handler before the general one, its
    // own code would be replaced.
    throw;
  } catch (const std::exception& exception) {
    throw CCloseFailure(ECloseCode::kPolicyViolation, exception.what());
  }
}

void CSession::obeyText(const std::string& payload) {
  const auto message = parseHouseMessage(payload);
  // JSON without a type is only ignored, while a text that is no JSON or names an unknown type
  // throws and closes the connection.
  if (!message) {
    VIRELO_LOG(debug) << "Fail to parse received data";
    return;
  }
  const auto type = message->getType();
  if (type == EMessageType::kAcquisitionFilter) {
    VIRELO_LOG(debug) << "Receive acquisition filter : " << shared::requestExcerpt(message->serialize());
    std::vector<int> keywordIds;
    try {
      keywordIds = CAcquisitionFilterMessage(*message).getKeywordIds();
    } catch (const std::exception&) {
      // Gives the client a fixed reason in place of the parser's own words.
      throw CCloseFailure(ECloseCode::kPolicyViolation, "The filter's data is no list of keyword ids");
    }
    m_feed.filterAcquisitions(std::move(keywordIds));
  } else if (type == EMessageType::kIsAlive) {
    m_own += textFrame(CIsAliveMessage());
  } else {
    VIRELO_LOG(debug) << "Received websocket frame with unsupported type : " << type.toString();
  }
}

// The version is read before the judgement, so that a change made meanwhile is judged at the next turn.
bool CSession::isStillAdmitted() {
  if (!m_login.version)
    return true;
  const auto version = m_login.version();
  // This runs at each produce() of an open session, so the judgement is asked for only when the
  // version has moved since the last one.
  if (version == m_loginVersion)
    return true;
  m_loginVersion = version;
  return m_login.admits();
}

// Closing with what the client sent unread would reset the connection, and the client might lose the close frame: its
// own is awaited until the deadline.
void CSession::closeWith(ECloseCode code, std::string_view reason, Clock::time_point closeDeadline) {
  const auto status = static_cast<unsigned>(code);
  // High byte first: 1008 is 0x03F0 and goes out as 0x03, 0xF0. The reason behind it is cut to 123
  // bytes, as a control frame holds 125.
  std::string payload{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  payload.append(reason.substr(0, kLongestControlPayload - payload.size()));
  m_own += serverFrame(kClose, payload);
  // Drops the queued notifications but keeps a frame begun, which must be completed before the
  // close frame can follow.
  m_feed.end();
  m_state = EState::kClosing;
  m_closeDeadline = closeDeadline;
  m_reader.emplace(m_limits.longestClientMessage);
}

// The session's own frames wait for the end of the feed's frame begun, whose rest no other frame may cut.
void CSession::sendOwn(std::string& output, std::size_t room) {
  if (m_own.empty())
    return;
  // With 300 bytes left of a frame, a room of 100 and an output emptied between calls, two calls
  // take 100 bytes each; the third takes the last 100 and then adds m_own whole, whatever the
  // room.
  m_feed.takeRestOfFrame(output, room);
  if (!m_feed.isInsideFrame())
    output += std::exchange(m_own, {});
}

// Once over, the rest of a frame begun and the frames after it are still sent, but for a client that let its close's
// deadline pass.
void CSession::produce(std::string& output, std::size_t room, Clock::time_point now) {
  if (m_state == EState::kClosing && now >= m_closeDeadline) {
    m_state = EState::kOver;
    m_isCut = true;
  }
  if (m_isCut)
    return;
  // Comes before sending, as it may queue a ping or the time, or close the session; sendOwn then
  // puts that out in the same call.
  if (m_state == EState::kOpen)
    keepUp(now);
  sendOwn(output, room);
  // Own frames that are left over mean that the feed's frame is still unfinished, and a closing
  // session takes no new notifications.
  if (m_state != EState::kOpen || !m_own.empty())
    return;
  if (!m_feed.take(output, room)) {
    VIRELO_LOG(debug) << "Websocket client dropped : it reads its frames too slowly";
    // The feed reports an overflow. The close frame goes out at once unless a frame begun still
    // blocks it.
    closeWith(ECloseCode::kPolicyViolation, "Too slow to read its frames", now + m_limits.frameTimeout);
    sendOwn(output, room);
  }
}

// The time and the ping wait for the end of a frame begun, which may be long: the pong's deadline is counted from a
// ping that the client may read at once.
void CSession::keepUp(Clock::time_point now) {
  if (!isStillAdmitted()) {
    VIRELO_LOG(debug) << "Websocket client dropped : the login has changed";
    return closeWith(ECloseCode::kPolicyViolation, "The login has changed", now + m_limits.frameTimeout);
  }
  if (m_messageDeadline && now >= *m_messageDeadline) {
    VIRELO_LOG(debug) << "Websocket frame not whole within " << m_limits.frameTimeout.count()
                      << " ms, the client is dropped";
    return closeWith(ECloseCode::kPolicyViolation, "Frame not whole in time", now + m_limits.frameTimeout);
  }
  if (m_feed.isInsideFrame())
    return;
  // The same deadline serves twice: first it sends the ping and moves on by pongTimeout, then, if
  // no pong has come to clear the flag, it ends the session.
  if (now >= m_keepAliveDeadline) {
    if (m_awaitsPong) {
      VIRELO_LOG(debug) << "Websocket client dropped : No answer to ping";
      // The deadline is already reached, so the client's close is not awaited: this produce() may
      // still send the close frame, and the next one cuts the session.
      return closeWith(ECloseCode::kPolicyViolation, "No answer to ping", now);
    }
    m_own += serverFrame(kPing, "Virelo play PING");
    m_awaitsPong = true;
    m_keepAliveDeadline = now + m_limits.pongTimeout;
  }
  if (now >= m_nextTimeMessage) {
    m_own += textFrame(CTimeNotificationMessage(shared::currentTime::Provider().now()));
    // Counted from now rather than from the time missed, so a delay is not followed by a burst of
    // time messages.
    m_nextTimeMessage = now + m_limits.timeMessageInterval;
  }
}

bool CSession::isOver() const {
  // Until this is true the caller has to go on calling produce(), or the close frame might never
  // leave.
  return m_state == EState::kOver && (m_isCut || (m_own.empty() && !m_feed.isInsideFrame()));
}

CSession::Clock::time_point CSession::nextTime() const {
  // What an ended session still has to send is bound by the connection's own deadline alone, as is the rest of a
  // frame begun, which the socket's taking brings back.
  if (m_state == EState::kOver)
    return Clock::time_point::max();
  if (m_state == EState::kClosing)
    return m_closeDeadline;
  // Inside a frame, keepUp returns before the time and the ping, so a due time given here would
  // wake the loop again and again for nothing. The message deadline is checked before that return
  // and still counts.
  auto next = m_feed.isInsideFrame() ? Clock::time_point::max() : std::min(m_nextTimeMessage, m_keepAliveDeadline);
  if (m_messageDeadline)
    next = std::min(next, *m_messageDeadline);
  return next;
}

http::Answer handshake(const http::Request& request, const std::function<std::shared_ptr<CSession>()>& open) {
  http::Answer answer;
  const auto key = request.get("Sec-WebSocket-Key");
  // A header given twice would leave it open which key to answer, so exactly one is accepted.
  const auto keys = std::count_if(request.headers.begin(), request.headers.end(), [](const http::Header& header) {
    return shared::equalsIgnoringCase(header.name, "Sec-WebSocket-Key");
  });
  if (request.method != "GET" || request.minorVersion < 1 || keys != 1 ||
      !http::listsToken(request.get("Upgrade"), "websocket") ||
      !http::listsToken(request.get("Connection"), "upgrade") || !isKey(key) ||
      request.get("Sec-WebSocket-Version") != kVersion) {
    answer.status = 400;
    // Tells a client that asked for another version which one is spoken here.
    if (request.has("Sec-WebSocket-Version") && request.get("Sec-WebSocket-Version") != kVersion)
      answer.set("Sec-WebSocket-Version", kVersion);
    return answer;
  }

  // Opened only after the checks, so that a malformed request takes up no session.
  answer.upgrade = open();
  if (!answer.upgrade) {
    VIRELO_LOG_REFUSAL(request.peer, "websockets refused for want of a place")
        << "Too many websocket clients, one is refused";
    answer.status = 503;
    return answer;
  }

  // The key is hashed as the base64 text received, not decoded. The 20 raw bytes of the digest,
  // not their hexadecimal form, are then encoded, which gives the 28 characters that the client
  // compares with its own result.
  const auto accepted = key + std::string(kKeyGuid);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(accepted.data()), accepted.size(), digest.data());
  answer.status = 101;
  answer.set("Upgrade", "websocket");
  answer.set("Connection", "Upgrade");
  answer.set("Sec-WebSocket-Accept", shared::encryption::CBase64::encode(digest.data(), digest.size()));
  VIRELO_LOG(debug) << "New websocket client";
  return answer;
}

}  // namespace web::ws
