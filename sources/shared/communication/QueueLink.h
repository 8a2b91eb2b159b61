#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shared::communication {

/// The words from which the queue names of one protocol are made, and by which errors speak of the child.
struct Protocol {
  const char* idPrefix;
  const char* package;
  const char* toChild;
  const char* child;
};

inline constexpr Protocol kPluginProtocol{"vPlugin.", "plugin_IPC", "toPlugin", "plugin"};
inline constexpr Protocol kInterpreterProtocol{"vInterpreter.", "interpreter_IPC", "toInterpreter", "interpreter"};
inline constexpr Protocol kScriptProtocol{"vScript.", "script_IPC", "toScript", "script"};

/// One end of the queue pair between the server and a child. It carries whole messages as bytes; CChannel gives them
/// their types. Whenever and however the peer dies, no call hangs once close or drainAndClose has been called.
class CQueueLink {
public:
  static constexpr std::chrono::milliseconds kSendTimeout{5000};

  /// The bytes are valid during the call, until it takes the next message.
  using Handler = std::function<void(std::string_view message)>;

  /// The server's end: creates both queues under a new id, in the CQueueScope of the process if there is one, and
  /// removes them when it is destroyed.
  explicit CQueueLink(const Protocol& protocol, std::chrono::milliseconds sendTimeout = kSendTimeout);
  /// The child's end: opens the queues of that id.
  CQueueLink(const Protocol& protocol, const std::string& id, std::chrono::milliseconds sendTimeout = kSendTimeout);
  ~CQueueLink();

  const std::string& id() const;

  /// Starts the receive thread; call it once. What the handler throws is logged, and the next message is read.
  void start(const std::string& threadName, Handler handler);

  /// For the handler: whether the peer has begun to send another message.
  bool isMessageWaiting();
  /// For the handler: the next message when the peer has sent it already, and otherwise none, at once. Of a message in
  /// several parts it takes the first, answers none, and leaves the rest to the receive thread. The bytes are valid
  /// until the next message is taken.
  std::optional<std::string_view> takeWaiting();

  /// Any thread may call. Throws CException when the message is too big, the link is closed, or the peer makes no room
  /// within the send time-out. Once a peer has let the time-out pass, it must have room at once, until it takes a
  /// message again.
  void send(std::string_view message);

  /// Ends the receive thread after the message in hand. Any thread but that one may call, and more than once.
  void close();
  /// The same for a peer that has ended: what it had sent is handled first.
  void drainAndClose();

private:
  class CState;
  std::unique_ptr<CState> m_state;
};

}  // namespace shared::communication
