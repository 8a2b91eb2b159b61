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

  void push(SharedFrame frame) {
    std::function<void()> wake;
    {
      const std::lock_guard lock(m_mutex);
      if (m_hasOverflowed)
        return;
      const auto wasEmpty = m_frames.empty();
      m_bytes += frame->size();
      if (m_bytes > m_mostBytes) {
        m_hasOverflowed = true;
        m_frames = {};
      } else {
        m_frames.push_back(std::move(frame));
      }
      if (m_hasOverflowed || wasEmpty)
        wake = m_wake;
    }
    if (wake)
      wake();
  }

  bool take(std::string& output, std::size_t room) {
    const std::lock_guard lock(m_mutex);
    while (!m_frames.empty() && output.size() < room) {
      output += *m_frames.front();
      m_bytes -= m_frames.front()->size();
      m_frames.pop_front();
    }
    return !m_hasOverflowed;
  }

  notification::acquisition::CKeywordFilter& acquisitions() { return m_acquisitions; }
  const notification::acquisition::CKeywordFilter& acquisitions() const { return m_acquisitions; }

private:
  const std::size_t m_mostBytes;
  std::mutex m_mutex;  // guards all that follows but the filter
  std::function<void()> m_wake;
  std::deque<SharedFrame> m_frames;
  std::size_t m_bytes = 0;  // of the frames queued, counted whole for each client though they are shared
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
  return m_queue->take(output, room);
}

void CNotificationFeed::filterAcquisitions(std::vector<int> keywordIds) {
  m_queue->acquisitions().reset(std::move(keywordIds));
}

}  // namespace web::ws
