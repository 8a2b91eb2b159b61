#include "server/web/ws/NotificationFeed.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "server/notification/acquisition/Observer.h"
#include "server/notification/basic/Observer.h"
#include "server/notification/change/Observer.h"
#include "server/notification/summary/Notification.h"
#include "server/task/InstanceSnapshot.h"
#include "server/web/ws/HouseMessages.h"
#include "server/web/ws/MessageReader.h"

namespace web::ws {
namespace {

using AcquisitionNotification = notification::acquisition::CNotification;
using SummaryNotification = notification::summary::CNotification;

using SharedFrame = std::shared_ptr<const std::string>;

const auto& contentOf(const AcquisitionNotification& payload) {
  return *payload.getAcquisition();
}

const auto& contentOf(const SummaryNotification& payload) {
  return payload.getSummaries();
}

template <typename Record>
const Record& contentOf(const Record& payload) {
  return payload;
}

// An acquisition goes to the feeds whose filter lets its keyword through; every other notification to all.
template <typename Queue, typename Payload>
bool wants(const Queue&, const Payload&) {
  return true;
}

template <typename Queue>
bool wants(const Queue& queue, const AcquisitionNotification& payload) {
  return queue.acquisitions().passes(payload.getKeywordId());
}

}  // namespace

class CNotificationHub::Queue {
public:
  explicit Queue(std::size_t mostBytes) : m_mostBytes(mostBytes) {}

  void onQueued(std::function<void()> wake) {
    const std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
  }

  // A frame that finds the queue empty is taken whatever its length, so that a client that reads gets even a frame
  // longer than the bound; those behind the first count towards it.
  void push(SharedFrame frame) {
    std::function<void()> wake;
    {
      const std::lock_guard lock(m_mutex);
      if (m_hasEnded)
        return;
      const auto wasEmpty = m_frames.empty();
      if (!wasEmpty && (m_bytesBehind += frame->size()) > m_mostBytes) {
        m_hasOverflowed = true;
        end(lock);
      } else {
        m_frames.push_back(std::move(frame));
      }
      if (m_hasOverflowed || wasEmpty)
        wake = m_wake;
    }
    if (wake)
      wake();
  }

  // A frame longer than the room is moved a part at a time, so that each client holds a part of it alone.
  bool take(std::string& output, std::size_t room, bool beyondFrame) {
    const std::lock_guard lock(m_mutex);
    while (!m_frames.empty() && output.size() < room && (beyondFrame || m_taken > 0)) {
      const auto& front = *m_frames.front();
      const auto isLong = m_taken > 0 || front.size() > room;
      const auto count = isLong ? std::min(front.size() - m_taken, room - output.size()) : front.size();
      output.append(front, m_taken, count);
      if ((m_taken += count) < front.size())
        break;
      m_taken = 0;
      m_frames.pop_front();
      if (!m_frames.empty())
        m_bytesBehind -= m_frames.front()->size();
    }
    return !m_hasOverflowed;
  }

  bool isInsideFrame() const {
    const std::lock_guard lock(m_mutex);
    return m_taken > 0;
  }

  void end() {
    const std::lock_guard lock(m_mutex);
    end(lock);
  }

  notification::acquisition::CKeywordFilter& acquisitions() { return m_acquisitions; }
  const notification::acquisition::CKeywordFilter& acquisitions() const { return m_acquisitions; }

private:
  // A frame begun stays, as the client could read nothing after a frame cut short.
  void end(const std::lock_guard<std::mutex>&) {
    m_hasEnded = true;
    if (m_taken > 0)
      m_frames.erase(m_frames.begin() + 1, m_frames.end());
    else
      m_frames.clear();
    m_bytesBehind = 0;
  }

  const std::size_t m_mostBytes;
  mutable std::mutex m_mutex;  // guards all that follows but the filter
  std::function<void()> m_wake;
  std::deque<SharedFrame> m_frames;  // shared with the other queues
  std::size_t m_taken = 0;           // of the first frame, moved to the output already
  std::size_t m_bytesBehind = 0;     // of the frames behind the first
  bool m_hasEnded = false;
  bool m_hasOverflowed = false;
  notification::acquisition::CKeywordFilter m_acquisitions;
};

class CNotificationHub::Queues {
public:
  using List = std::vector<std::shared_ptr<Queue>>;

  void add(std::shared_ptr<Queue> queue) {
    const std::lock_guard lock(m_mutex);
    auto queues = std::make_shared<List>(*m_queues);
    queues->push_back(std::move(queue));
    m_queues = std::move(queues);
  }

  void remove(const std::shared_ptr<Queue>& queue) {
    const std::lock_guard lock(m_mutex);
    auto queues = std::make_shared<List>(*m_queues);
    queues->erase(std::remove(queues->begin(), queues->end(), queue), queues->end());
    m_queues = std::move(queues);
  }

  /// What a post goes through: a feed that ends meanwhile may still hear of it.
  std::shared_ptr<const List> current() const {
    const std::lock_guard lock(m_mutex);
    return m_queues;
  }

private:
  mutable std::mutex m_mutex;                                       // guards m_queues
  std::shared_ptr<const List> m_queues = std::make_shared<List>();  // replaced rather than changed
};

template <typename Message, typename Payload>
class CNotificationHub::Action : public notification::action::IAction<Payload> {
public:
  explicit Action(std::shared_ptr<Queues> queues) : m_queues(std::move(queues)) {}

  // The frame is made once for all the feeds, when the first one wants it, and lives while a queue holds it.
  void sendNotification(const boost::shared_ptr<Payload>& payload) override {
    SharedFrame frame;
    // Held for the whole round: a feed that comes or goes meanwhile replaces the list.
    const auto queues = m_queues->current();
    for (const auto& queue : *queues) {
      if (!wants(*queue, *payload))
        continue;
      if (!frame)
        frame = std::make_shared<const std::string>(serverFrame(kText, Message(contentOf(*payload)).serialize()));
      queue->push(frame);
    }
  }

private:
  const std::shared_ptr<Queues> m_queues;
};

template <typename Message, typename Payload>
void CNotificationHub::subscribe() {
  const auto action = boost::make_shared<Action<Message, Payload>>(m_queues);
  m_subscriptions.emplace_back(boost::make_shared<notification::basic::CObserver<Payload>>(action));
}

template <typename Message, typename Record>
void CNotificationHub::subscribeToChange(notification::change::EChangeType change) {
  const auto action = boost::make_shared<Action<Message, Record>>(m_queues);
  m_subscriptions.emplace_back(boost::make_shared<notification::change::CObserver<Record>>(change, action));
}

CNotificationHub::CNotificationHub() : m_queues(std::make_shared<Queues>()) {}

CNotificationHub::~CNotificationHub() = default;

std::shared_ptr<CNotificationHub::Queues> CNotificationHub::feeds() {
  std::call_once(m_subscribed, [this] {
    m_subscriptions.clear();  // of an attempt that threw
    using database::entities::CDevice;
    using database::entities::CKeyword;
    using notification::change::EChangeType;

    m_subscriptions.emplace_back(boost::make_shared<notification::acquisition::CObserver>(
        boost::make_shared<Action<CAcquisitionUpdateMessage, AcquisitionNotification>>(m_queues)));
    subscribe<CAcquisitionSummaryUpdateMessage, SummaryNotification>();
    subscribeToChange<CNewDeviceMessage, CDevice>(EChangeType::kCreate);
    subscribeToChange<CDeviceDeletedMessage, CDevice>(EChangeType::kDelete);
    subscribeToChange<CDeviceBlackListedMessage, CDevice>(EChangeType::kBlacklist);
    subscribeToChange<CKeywordNewMessage, CKeyword>(EChangeType::kCreate);
    subscribeToChange<CKeywordDeletedMessage, CKeyword>(EChangeType::kDelete);
    subscribe<CLogEventMessage, database::entities::CEventLogger>();
    subscribe<CTaskUpdateNotificationMessage, task::CInstanceNotificationData>();
  });
  return m_queues;
}

CNotificationFeed::CNotificationFeed(CNotificationHub& hub, std::size_t mostQueuedBytes)
    : m_queue(std::make_shared<CNotificationHub::Queue>(mostQueuedBytes)), m_queues(hub.feeds()) {
  m_queues->add(m_queue);
}

CNotificationFeed::~CNotificationFeed() {
  m_queues->remove(m_queue);
}

void CNotificationFeed::onQueued(std::function<void()> wake) {
  m_queue->onQueued(std::move(wake));
}

bool CNotificationFeed::take(std::string& output, std::size_t room) {
  return m_queue->take(output, room, /*beyondFrame*/ true);
}

void CNotificationFeed::takeRestOfFrame(std::string& output, std::size_t room) {
  m_queue->take(output, room, /*beyondFrame*/ false);
}

bool CNotificationFeed::isInsideFrame() const {
  return m_queue->isInsideFrame();
}

void CNotificationFeed::end() {
  m_queue->end();
}

void CNotificationFeed::filterAcquisitions(std::vector<int> keywordIds) {
  m_queue->acquisitions().reset(std::move(keywordIds));
}

}  // namespace web::ws
