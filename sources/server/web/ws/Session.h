#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Message.h"
#include "server/web/http/Upgrade.h"
#include "server/web/ws/MessageReader.h"
#include "server/web/ws/NotificationFeed.h"

namespace web::ws {

class CPlaces;

/// One of the places for websocket clients: a session holds one, and gives it back as it goes. Any thread.
class CPlace {
public:
  ~CPlace();
  CPlace(const CPlace&) = delete;
  CPlace& operator=(const CPlace&) = delete;

private:
  friend class CPlaces;
  struct Count;

  CPlace(std::shared_ptr<Count> count, std::string address);

  const std::shared_ptr<Count> m_count;
  const std::string m_address;
};

/// The few places of the house for websocket clients, of which one address may hold at most half, so that another
/// always finds one. Any thread; the places taken may outlive it.
class CPlaces {
public:
  explicit CPlaces(int count);

  /// Nothing when no place is left, or when the address holds its share.
  std::unique_ptr<CPlace> take(const std::string& address) const;

  int free() const;

private:
  const std::shared_ptr<CPlace::Count> m_count;
};

/// How a session judges its client again once the login has changed. Called on the session's loop; quick.
struct LoginWatch {
  /// Changes whenever the login's settings do.
  std::function<std::uint64_t()> version;
  /// Judges again the credentials that opened the websocket.
  std::function<bool()> admits;
};

/// One client's websocket, the protocol that its connection speaks after the handshake.
class CSession : public http::IUpgrade {
public:
  /// Hears of the hub's notifications at once, so that the client hears of everything that follows its handshake.
  /// Without a watch, the client is never judged again.
  CSession(CNotificationHub& notifications, const http::WebsocketLimits& limits, std::unique_ptr<CPlace> place,
           LoginWatch login = {});
  ~CSession() override;
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  /// `wake` is called from posting threads when it has frames to send.
  void start(Clock::time_point now, std::function<void()> wake) override;
  void receive(std::string_view bytes, std::string& output, Clock::time_point now) override;
  void end() override;
  /// Adds the time, pings, the feed's frames while the output holds less than `room`.
  void produce(std::string& output, std::size_t room, Clock::time_point now) override;
  /// Never once the session is over.
  Clock::time_point nextTime() const override;
  bool isOver() const override;
  std::size_t held() const override { return m_own.size(); }

private:
  enum class EState { kOpen, kClosing, kOver };

  void obey(const CClientMessage& message, Clock::time_point now);
  void obeyText(const std::string& payload);
  void keepUp(Clock::time_point now);
  bool isStillAdmitted();
  void closeWith(ECloseCode code, std::string_view reason, Clock::time_point closeDeadline);
  void sendOwn(std::string& output, std::size_t room);

  const http::WebsocketLimits m_limits;
  const std::unique_ptr<CPlace> m_place;
  const LoginWatch m_login;
  std::optional<std::uint64_t> m_loginVersion;  // of the last judgement; none before the first
  CNotificationFeed m_feed;
  std::optional<CMessageReader> m_reader;  // a new one once closing, as what follows a failure may be cut anywhere
  EState m_state = EState::kOpen;
  bool m_isCut = false;  // over, with nothing more to send
  std::string m_own;     // the session's frames, which wait for the end of a frame of the feed
  Clock::time_point m_nextTimeMessage;
  Clock::time_point m_keepAliveDeadline;
  bool m_awaitsPong = false;
  std::optional<Clock::time_point> m_messageDeadline;  // while a message has begun and is not whole
  Clock::time_point m_closeDeadline;                   // while closing
  bool m_isStarted = false;
};

/// The answer to a websocket's request: 400 for a handshake that is not one (with the version spoken, when that was
/// wrong), 503 when `open` gives no session (all places are taken), else 101 with the session.
http::Answer handshake(const http::Request& request, const std::function<std::shared_ptr<CSession>()>& open);

}  // namespace web::ws
