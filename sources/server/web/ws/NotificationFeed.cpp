#include "server/web/ws/NotificationFeed.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/smart_ptr/weak_ptr.hpp>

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

// Every feed hears of a payload in turn, on the thread that posts it, so the frame of the last one is kept: the feeds
// that follow share it rather than each making and holding a copy of its own.
template <typename Message, typename Payload>
SharedFrame frameOf(const boost::shared_ptr<Payload>& payload) {
  static std::mutex mutex;  // guards the two that follow
  static boost::weak_ptr<Payload> lastPayload;
  static SharedFrame lastFrame;

  std::unique_lock lock(mutex);
  if (lastPayload.lock() == payload)
    return lastFrame;
  lock.unlock();
  auto frame = std::make_shared<const std::string>(serverFrame(kText, Message(contentOf(*payload)).serialize()));
  lock.lock();
  lastPayload = payload;
  lastFrame = frame;
  return frame;
}

}  // namespace

class CNotificationFeed::Queue {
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

private:
  const std::size_t m_mostBytes;
  std::mutex m_mutex;  // guards all that follows
  std::function<void()> m_wake;
  std::deque<SharedFrame> m_frames;
  std::size_t m_bytes = 0;  // of the frames queued, counted whole for each client though they are shared
  bool m_hasOverflowed = false;
};

template <typename Message, typename Payload>
class CNotificationFeed::Action : public notification::action::IAction<Payload> {
public:
  explicit Action(boost::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

  void sendNotification(const boost::shared_ptr<Payload>& payload) override {
    m_queue->push(frameOf<Message>(payload));
  }

private:
  const boost::shared_ptr<Queue> m_queue;
};

template <typename Message, typename Payload>
void CNotificationFeed::subscribe() {
  const auto action = boost::make_shared<Action<Message, Payload>>(m_queue);
  m_subscriptions.emplace_back(boost::make_shared<notification::basic::CObserver<Payload>>(action));
}

template <typename Message, typename Record>
void CNotificationFeed::subscribeToChange(notification::change::EChangeType change) {
  const auto action = boost::make_shared<Action<Message, Record>>(m_queue);
  m_subscriptions.emplace_back(boost::make_shared<notification::change::CObserver<Record>>(change, action));
}

CNotificationFeed::CNotificationFeed(std::size_t mostQueuedBytes)
    : m_queue(boost::make_shared<Queue>(mostQueuedBytes)),
      m_acquisitionObserver(boost::make_shared<notification::acquisition::CObserver>(
          boost::make_shared<Action<CAcquisitionUpdateMessage, AcquisitionNotification>>(m_queue))) {
  using database::entities::CDevice;
  using database::entities::CKeyword;
  using notification::change::EChangeType;

  m_subscriptions.emplace_back(m_acquisitionObserver);
  subscribe<CAcquisitionSummaryUpdateMessage, SummaryNotification>();
  subscribeToChange<CNewDeviceMessage, CDevice>(EChangeType::kCreate);
  subscribeToChange<CDeviceDeletedMessage, CDevice>(EChangeType::kDelete);
  subscribeToChange<CDeviceBlackListedMessage, CDevice>(EChangeType::kBlacklist);
  subscribeToChange<CKeywordNewMessage, CKeyword>(EChangeType::kCreate);
  subscribeToChange<CKeywordDeletedMessage, CKeyword>(EChangeType::kDelete);
  subscribe<CLogEventMessage, database::entities::CEventLogger>();
  subscribe<CTaskUpdateNotificationMessage, task::CInstanceNotificationData>();
}

void CNotificationFeed::onQueued(std::function<void()> wake) {
  m_queue->onQueued(std::move(wake));
}

bool CNotificationFeed::take(std::string& output, std::size_t room) {
  return m_queue->take(output, room);
}

void CNotificationFeed::filterAcquisitions(std::vector<int> keywordIds) {
  m_acquisitionObserver->resetKeywordIdFilter(std::move(keywordIds));
}

}  // namespace web::ws
