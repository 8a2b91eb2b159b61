#pragma once

#include <functional>
#include <list>
#include <vector>

#include "server/notification/Helpers.h"
#include "server/web/ws/Frames.h"

namespace notification::acquisition {
class CObserver;
}

namespace web::poco {

/// Collects, while it lives, the notifications that one websocket client is to hear of. The posting threads only queue
/// them; everything here is for the connection's thread.
class CNotificationFeed {
public:
  using PendingFrame = std::function<ws::CFrameBase()>;

  /// Subscribes at the notification centre of the service locator.
  CNotificationFeed();

  /// Readable, for poll(), while there is something to take.
  int descriptor() const;

  /// In the order in which they were posted.
  std::vector<PendingFrame> take();

  /// No ids lets every acquisition through, as at first.
  void filterAcquisitions(std::vector<int> keywordIds);

private:
  class Queue;
  template <typename Frame, typename Payload>
  class Action;

  template <typename Frame, typename Payload>
  void subscribe();
  template <typename Frame, typename Record>
  void subscribeToChange(notification::change::EChangeType change);

  const boost::shared_ptr<Queue> m_queue;  // shared with the observers, which a post under way may keep alive
  const boost::shared_ptr<notification::acquisition::CObserver> m_acquisitionObserver;
  std::list<notification::CHelpers::CCustomSubscriber> m_subscriptions;
};

}  // namespace web::poco
