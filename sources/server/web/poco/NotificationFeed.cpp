/*
 * Hands notifications from the threads that post them to the one thread that serves a websocket
 * client. An Action, called on the posting thread, wraps the payload in a function and pushes it
 * to the Queue; the frame is built only when somebody calls that function after take(). An eventfd
 * beside the list makes the wait pollable, and one mutex keeps the two in step. The constructor
 * decides which payload, and which kind of change, becomes which frame.
 */
#include "server/web/poco/NotificationFeed.h"

#include <sys/eventfd.h>

#include <mutex>
#include <utility>

#include "server/notification/acquisition/Observer.h"
#include "server/notification/basic/Observer.h"
#include "server/notification/change/Observer.h"
#include "server/notification/summary/Notification.h"
#include "server/task/InstanceSnapshot.h"
#include "server/web/poco/Descriptor.h"

namespace web::poco {
namespace {

using AcquisitionNotification = notification::acquisition::CNotification;
using SummaryNotification = notification::summary::CNotification;

const auto& contentOf(const AcquisitionNotification& payload) {
  return *payload.getAcquisition();
}

const auto& contentOf(const SummaryNotification& payload) {
  return payload.getSummaries();
}

// Serves payloads that are themselves the record. For the two types above, the plain overloads win
// over this template. A further overload has to stand before Action too, as the lookup there would
// not find a later one.
template <typename Record>
const Record& contentOf(const Record& payload) {
  return payload;
}

}  // namespace

class CNotificationFeed::Queue {
public:
  int descriptor() const { return m_signal.get(); }

  void push(PendingFrame frame) {
    const std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(frame));
    // Only the step from empty to one frame signals, so the counter is 0 or 1: three pushes before
    // a take() write once.
    if (m_frames.size() == 1)
      ::eventfd_write(m_signal.get(), 1);
  }

  std::vector<PendingFrame> take() {
    const std::lock_guard lock(m_mutex);
    eventfd_t ignored;
    // The eventfd is a blocking one: reading it with nothing queued would hang here with the mutex
    // held, and every push() with it.
    if (!m_frames.empty())
      ::eventfd_read(m_signal.get(), &ignored);
    return std::exchange(m_frames, {});
  }

private:
  const CDescriptor m_signal{::eventfd(0, EFD_CLOEXEC)};
  std::mutex m_mutex;  // guards m_frames, and keeps the signal set exactly while there are any
  std::vector<PendingFrame> m_frames;
};

template <typename Frame, typename Payload>
class CNotificationFeed::Action : public notification::action::IAction<Payload> {
public:
  explicit Action(boost::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

  void sendNotification(const boost::shared_ptr<Payload>& payload) override {
    // The function shares ownership of the payload, which therefore outlives the post until the
    // frame is built or dropped.
    m_queue->push([payload] { return Frame(contentOf(*payload)); });
  }

private:
  const boost::shared_ptr<Queue> m_queue;
};

template <typename Frame, typename Payload>
void CNotificationFeed::subscribe() {
  const auto action = boost::make_shared<Action<Frame, Payload>>(m_queue);
  m_subscriptions.emplace_back(boost::make_shared<notification::basic::CObserver<Payload>>(action));
}

template <typename Frame, typename Record>
void CNotificationFeed::subscribeToChange(notification::change::EChangeType change) {
  const auto action = boost::make_shared<Action<Frame, Record>>(m_queue);
  m_subscriptions.emplace_back(boost::make_shared<notification::change::CObserver<Record>>(change, action));
}

// The observer's action copies m_queue in the initialiser list, so m_queue must stay declared
// ahead of m_acquisitionObserver.
CNotificationFeed::CNotificationFeed()
    : m_queue(boost::make_shared<Queue>()),
      m_acquisitionObserver(boost::make_shared<notification::acquisition::CObserver>(
          boost::make_shared<Action<ws::CAcquisitionUpdateFrame, AcquisitionNotification>>(m_queue))) {
  using database::entities::CDevice;
  using database::entities::CKeyword;
  using notification::change::EChangeType;

  // Kept as a member as well, since filterAcquisitions() has to reach this observer later.
  m_subscriptions.emplace_back(m_acquisitionObserver);
  subscribe<ws::CAcquisitionSummaryUpdateFrame, SummaryNotification>();
  subscribeToChange<ws::CNewDeviceFrame, CDevice>(EChangeType::kCreate);
  subscribeToChange<ws::CDeviceDeletedFrame, CDevice>(EChangeType::kDelete);
  subscribeToChange<ws::CDeviceBlackListedFrame, CDevice>(EChangeType::kBlacklist);
  subscribeToChange<ws::CKeywordNewFrame, CKeyword>(EChangeType::kCreate);
  subscribeToChange<ws::CKeywordDeletedFrame, CKeyword>(EChangeType::kDelete);
  subscribe<ws::CLogEventFrame, database::entities::CEventLogger>();
  subscribe<ws::CTaskUpdateNotificationFrame, task::CInstanceNotificationData>();
}

int CNotificationFeed::descriptor() const {
  return m_queue->descriptor();
}

std::vector<CNotificationFeed::PendingFrame> CNotificationFeed::take() {
  return m_queue->take();
}

void CNotificationFeed::filterAcquisitions(std::vector<int> keywordIds) {
  m_acquisitionObserver->resetKeywordIdFilter(std::move(keywordIds));
}

}  // namespace web::poco
