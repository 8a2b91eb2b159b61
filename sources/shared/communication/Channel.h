#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/common.h>

#include "shared/Log.h"
#include "shared/communication/QueueLink.h"
#include "shared/exception/Exception.h"

namespace shared::communication {

/// One end of a conversation between the server and a child, in the two envelopes of their protocol.
///
/// The peer has not answered in time, or has gone before it answered.
class CNoAnswer : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Any thread may call, except that the handler may neither ask, close nor destroy. Make the channel its owner's last
/// member, so that the receive thread ends before anything that the handler uses.
template <typename Outgoing, typename Incoming>
class CChannel {
public:
  using Handler = std::function<void(const Incoming&)>;
  /// Runs on the receive thread under the channel's lock, so it may only look at the message.
  using AnswerTest = std::function<bool(const Incoming&)>;

  /// The server's end. `peerName`, such as "plugin instance #3", is for the trace and may be empty.
  CChannel(const Protocol& protocol, std::string peerName,
           std::chrono::milliseconds sendTimeout = CQueueLink::kSendTimeout)
      : m_peerKind(protocol.child), m_peerName(std::move(peerName)), m_link(protocol, sendTimeout) {}

  /// The child's end, opened with the id of the server's.
  struct ChildEnd {
    std::string id;
    std::chrono::milliseconds sendTimeout = CQueueLink::kSendTimeout;
  };
  CChannel(const Protocol& protocol, const ChildEnd& end)
      : m_peerKind("server"), m_link(protocol, end.id, end.sendTimeout) {}

  const std::string& id() const { return m_link.id(); }

  /// Starts the receive thread; call it once. The handler gets, in order, every message that is no awaited answer.
  /// What it throws is logged, and the next message is read.
  void start(const std::string& threadName, Handler handler) {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    m_link.start(threadName, [this, handle = std::move(handler)](std::string_view bytes) {
      auto message = parse(bytes);
      if (!passToWaiter(message))
        handle(message);
    });
  }

  /// For the handler: whether the peer has begun to send another message.
  bool isMessageWaiting() { return m_link.isMessageWaiting(); }

  /// For the handler: the next message that is no awaited answer, when the peer has sent it already, and otherwise
  /// none, at once (a message in several parts may then come to the handler later). One that can't be parsed is logged
  /// and passed over.
  std::optional<Incoming> takeWaiting() {
    while (const auto bytes = m_link.takeWaiting()) {
      try {
        auto message = parse(*bytes);
        if (!passToWaiter(message))
          return message;
      } catch (const exception::CInvalidParameter& error) {
        VIRELO_LOG(error) << "Error receiving/processing queue message : " << exception::describe(error);
      }
    }
    return std::nullopt;
  }

  /// Throws CException when the message can't be serialised, holds text that is not UTF-8 or is too big, when the
  /// channel is closed, and when the peer makes no room within the send time-out.
  void send(const Outgoing& message) {
    // Protocol Buffers writes text that is not UTF-8, but refuses to read it: the peer would drop the message.
    std::string bytes;
    if (!message.SerializeToString(&bytes) || !Outgoing().ParseFromString(bytes))
      throw exception::CException("CIpcAdapter::send : fail to serialize message");
    VIRELO_LOG(trace) << "[SEND] message " << message.OneOf_case() << (m_peerName.empty() ? "" : " to ") << m_peerName;
    m_link.send(bytes);
  }

  /// Sends a request and returns the first message that passes the test. Callers take turns, because nothing tells the
  /// answers to two such requests apart; the time-out holds once for the turn and once for the answer. Throws like
  /// send, and CNoAnswer when the time is over or the channel closes.
  Incoming ask(const Outgoing& request, const AnswerTest& isAnswer, std::chrono::milliseconds timeout) {
    const CTurn turn(*this, timeout);
    if (!turn.hasCome())
      throw noAnswerTo(request);
    return askConcurrently(request, isAnswer, timeout);
  }

  /// The same without taking turns, for requests whose answers name them. An answer that passes the tests of several
  /// callers goes to the one that has waited longest.
  Incoming askConcurrently(const Outgoing& request, const AnswerTest& isAnswer, std::chrono::milliseconds timeout) {
    CWaiter waiter(*this, isAnswer);
    send(request);
    if (auto answer = waiter.wait(timeout))
      return std::move(*answer);
    throw noAnswerTo(request);
  }

  /// Fails the waits and later sends at once, and ends the receive thread after the message in hand.
  void close() {
    endWaits();
    m_link.close();
  }

  /// To be called when the peer's process has ended, before that is reported: handles what it had sent, then closes.
  void drainAndClose() {
    m_link.drainAndClose();
    endWaits();
  }

private:
  /// Behind a peer that never answers, the callers must not wait out each other's time-outs one after the other.
  class CTurn {
  public:
    CTurn(CChannel& channel, std::chrono::milliseconds timeout) : m_channel(channel) {
      std::unique_lock lock(m_channel.m_mutex);
      m_hasCome = m_channel.m_changed.wait_for(lock, timeout, [this] { return !m_channel.m_isTurnTaken; });
      m_channel.m_isTurnTaken = true;
    }
    ~CTurn() {
      if (!m_hasCome)
        return;
      const std::lock_guard lock(m_channel.m_mutex);
      m_channel.m_isTurnTaken = false;
      m_channel.m_changed.notify_all();
    }
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;

    bool hasCome() const { return m_hasCome; }

  private:
    CChannel& m_channel;
    bool m_hasCome = false;
  };

  /// Is in the channel's list from before the request leaves until its caller returns.
  class CWaiter {
  public:
    CWaiter(CChannel& channel, const AnswerTest& isAnswer) : m_channel(channel), m_isAnswer(isAnswer) {
      const std::lock_guard lock(m_channel.m_mutex);
      m_channel.m_waiters.push_back(this);
    }
    ~CWaiter() {
      const std::lock_guard lock(m_channel.m_mutex);
      m_channel.m_waiters.remove(this);
    }
    CWaiter(const CWaiter&) = delete;
    CWaiter& operator=(const CWaiter&) = delete;

    bool awaits(const Incoming& message) const { return !m_answer && m_isAnswer(message); }
    void take(Incoming&& message) { m_answer = std::move(message); }

    std::optional<Incoming> wait(std::chrono::milliseconds timeout) {
      std::unique_lock lock(m_channel.m_mutex);
      m_channel.m_changed.wait_for(lock, timeout, [this] { return m_answer || m_channel.m_closed; });
      return std::move(m_answer);
    }

  private:
    CChannel& m_channel;
    const AnswerTest& m_isAnswer;
    std::optional<Incoming> m_answer;
  };

  CNoAnswer noAnswerTo(const Outgoing& request) const {
    return CNoAnswer("No answer from " + m_peerKind + " when sending message " + std::to_string(request.OneOf_case()));
  }

  static Incoming parse(std::string_view bytes) {
    Incoming message;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      throw exception::CInvalidParameter("message : fail to parse received data into protobuf format");
    return message;
  }

  bool passToWaiter(Incoming& message) {
    const std::lock_guard lock(m_mutex);
    VIRELO_LOG(trace) << "[RECEIVE] message " << message.OneOf_case() << (m_peerName.empty() ? "" : " from ")
                      << m_peerName << (m_waiters.empty() ? "" : " (onReceiveHook ENABLED)");
    const auto waiter = std::find_if(m_waiters.begin(), m_waiters.end(),
                                     [&](const CWaiter* candidate) { return candidate->awaits(message); });
    if (waiter == m_waiters.end())
      return false;
    (*waiter)->take(std::move(message));
    m_changed.notify_all();
    return true;
  }

  void endWaits() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
  }

  const std::string m_peerKind;
  const std::string m_peerName;
  std::mutex m_mutex;  // guards m_waiters, their answers and the two flags
  std::condition_variable m_changed;
  std::list<CWaiter*> m_waiters;  // oldest first
  bool m_isTurnTaken = false;
  bool m_closed = false;
  CQueueLink m_link;
};

/// What a handler throws for an alternative that it does not take.
template <typename Envelope>
exception::CInvalidParameter unknownMessage(const Envelope& message) {
  return exception::CInvalidParameter("message : unknown message type " + std::to_string(message.OneOf_case()));
}

}  // namespace shared::communication
