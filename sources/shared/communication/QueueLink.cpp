#include "shared/communication/QueueLink.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "shared/Random.h"
#include "shared/Text.h"
#include "shared/communication/MessageQueue.h"
#include "shared/communication/MessageQueueRemover.h"
#include "shared/communication/QueueScope.h"
#include "shared/communication/SmallHeaderMessageAssembler.h"
#include "shared/communication/SmallHeaderMessageCutter.h"
#include "shared/exception/Exception.h"

namespace shared::communication {
namespace {

constexpr std::size_t kMaxPartCount = 100;

// Enough for a peer that reads to have made room, too little for a caller to notice.
constexpr std::chrono::milliseconds kStuckPeerGrace{20};

enum class Side { server, child };

/// Neither owns nor copies the bytes, which the framing only reads.
boost::shared_array<unsigned char> borrowed(std::string_view bytes) {
  return {boost::shared_array<unsigned char>(), reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()))};
}

std::string_view viewOf(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

/// The server's side makes the queue, and removes its name in the end.
class CNamedQueue {
public:
  CNamedQueue(const std::string& name, Side side) : m_queue(prepared(name, side)) {}

  CMessageQueue* operator->() { return &m_queue; }

private:
  const std::string& prepared(const std::string& name, Side side) {
    if (side == Side::server) {
      m_remover.emplace(name);
      CMessageQueue::create(name);
    }
    return name;
  }

  std::optional<CMessageQueueRemover> m_remover;
  CMessageQueue m_queue;
};

}  // namespace

class CQueueLink::CState {
public:
  CState(const Protocol& protocol, std::string id, Side side, std::chrono::milliseconds sendTimeout)
      : m_id(std::move(id)),
        m_peer(side == Side::server ? protocol.child : "server"),
        m_sendTimeout(sendTimeout),
        m_outgoing(concat(m_id, '.', protocol.package, '.', side == Side::server ? protocol.toChild : "toVirelo"),
                   side),
        m_incoming(concat(m_id, '.', protocol.package, '.', side == Side::server ? "toVirelo" : protocol.toChild),
                   side) {}

  const std::string& id() const { return m_id; }

  void start(const std::string& threadName, Handler handler) {
    const std::lock_guard lock(m_threadMutex);
    // It ends once the queues are closed, by close() or by its stop request.
    m_thread.emplace(
        threadName,
        [this, handle = std::move(handler)](const CStopRequest&) {
          VIRELO_LOG(information) << "Message queue ID : " << m_id;
          receiveAll(handle);
          VIRELO_LOG(debug) << "Close message queues";
        },
        [this] { closeQueues(); });
  }

  bool isMessageWaiting() { return m_incoming->hasMessage(); }

  std::optional<std::string_view> takeWaiting() {
    // One part only, which is there already: the rest of a message in parts is left to the loop, which may wait.
    if (!isMessageWaiting() || !m_incoming->receive(m_part))
      return std::nullopt;
    m_assembler.appendPart(borrowed(m_part), m_part.size());
    if (!m_assembler.isCompleted())
      return std::nullopt;
    return viewOf(m_assembler.message().get(), m_assembler.messageSize());
  }

  void send(std::string_view message) {
    const auto parts = m_cutter.cut(borrowed(message), message.size());
    if (!parts)
      throw exception::CException(concat("CIpcAdapter::send : message is too big (", message.size(), " bytes)"));

    // The time runs from here, so that callers who queue up behind a stuck peer don't wait one after the other. A peer
    // that has let a send time out gets no more time until it makes room again.
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + (m_peerIsStuck ? kStuckPeerGrace : m_sendTimeout);
    const std::lock_guard lock(m_sendMutex);
    for (const auto& part : *parts) {
      if (!m_outgoing->send(viewOf(part->formattedMessage(), part->formattedSize()), deadline)) {
        m_peerIsStuck = !m_outgoing->isClosed();
        throw exception::CException(concat("CIpcAdapter::send : the ", m_peer,
                                           m_outgoing->isClosed() ? " has ended" : " does not read its messages"));
      }
      if (m_peerIsStuck.exchange(false))
        deadline = start + m_sendTimeout;
    }
  }

  void close(bool drain) {
    const std::lock_guard lock(m_threadMutex);
    m_drain = drain;
    closeQueues();
    m_thread.reset();
  }

private:
  void closeQueues() {
    m_outgoing->close();
    m_incoming->close();
  }

  void receiveAll(const Handler& handle) {
    try {
      while (m_incoming->receive(m_part) || (m_drain && m_incoming->takeRemaining(m_part))) {
        m_assembler.appendPart(borrowed(m_part), m_part.size());
        if (m_assembler.isCompleted())
          handleGuarded(handle, viewOf(m_assembler.message().get(), m_assembler.messageSize()));
      }
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << "Error creating/using message queues (" << m_id
                        << ") in context accessor : " << error.what();
    } catch (...) {
      VIRELO_LOG(error) << "Unknown error";
    }
  }

  static void handleGuarded(const Handler& handle, std::string_view message) {
    try {
      handle(message);
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << "Error receiving/processing queue message : " << exception::describe(error);
    }
  }

  const std::string m_id;
  const char* const m_peer;
  const std::chrono::milliseconds m_sendTimeout;
  const SmallHeaderMessageCutter m_cutter{CMessageQueue::kMessageSize, kMaxPartCount};
  CNamedQueue m_outgoing;
  CNamedQueue m_incoming;
  SmallHeaderMessageAssembler m_assembler{CMessageQueue::kMessageSize};  // the receive thread's, as is m_part
  std::string m_part;
  std::mutex m_sendMutex;                   // keeps the parts of one message together
  std::atomic<bool> m_peerIsStuck = false;  // since its queue stayed full for a whole send time-out
  std::atomic<bool> m_drain = false;
  std::mutex m_threadMutex;  // guards m_thread, and lets one caller close at a time
  std::optional<CNamedThread> m_thread;
};

CQueueLink::CQueueLink(const Protocol& protocol, std::chrono::milliseconds sendTimeout)
    : m_state(std::make_unique<CState>(protocol, protocol.idPrefix + CQueueScope::namePart() + CRandom::generateUUID(),
                                       Side::server, sendTimeout)) {}

CQueueLink::CQueueLink(const Protocol& protocol, const std::string& id, std::chrono::milliseconds sendTimeout)
    : m_state(std::make_unique<CState>(protocol, id, Side::child, sendTimeout)) {}

CQueueLink::~CQueueLink() {
  close();
}

const std::string& CQueueLink::id() const {
  return m_state->id();
}

void CQueueLink::start(const std::string& threadName, Handler handler) {
  m_state->start(threadName, std::move(handler));
}

bool CQueueLink::isMessageWaiting() {
  return m_state->isMessageWaiting();
}

std::optional<std::string_view> CQueueLink::takeWaiting() {
  return m_state->takeWaiting();
}

void CQueueLink::send(std::string_view message) {
  m_state->send(message);
}

void CQueueLink::close() {
  m_state->close(/*drain*/ false);
}

void CQueueLink::drainAndClose() {
  m_state->close(/*drain*/ true);
}

}  // namespace shared::communication
