#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "server/notification/Helpers.h"

namespace notification::acquisition {
class CObserver;
}

namespace web::ws {

/// Collects, while it lives, the notifications that one websocket client is to hear of, as frames ready for the wire.
/// The posting threads make the frames and queue them, so that the connection's loop only sends them; the queue holds
/// at most a given number of bytes, past which the client is too slow to be kept and is dropped whole (a client that
/// lost some frames without knowing would show the house wrong).
class CNotificationFeed {
public:
  /// Subscribes at the notification centre of the service locator.
  explicit CNotificationFeed(std::size_t mostQueuedBytes);

  /// Called by a posting thread, with no lock held, when the queue was empty and no longer is, or has overflowed.
  void onQueued(std::function<void()> wake);

  /// Moves whole frames, in the order in which they were posted, while the output is below `room` bytes. False once
  /// the queue has overflowed.
  bool take(std::string& output, std::size_t room);

  /// No ids lets every acquisition through, as at first.
  void filterAcquisitions(std::vector<int> keywordIds);

private:
  class Queue;
  template <typename Message, typename Payload>
  class Action;

  template <typename Message, typename Payload>
  void subscribe();
  template <typename Message, typename Record>
  void subscribeToChange(notification::change::EChangeType change);

  const boost::shared_ptr<Queue> m_queue;  // shared with the observers, which a post under way may keep alive
  const boost::shared_ptr<notification::acquisition::CObserver> m_acquisitionObserver;
  std::list<notification::CHelpers::CCustomSubscriber> m_subscriptions;
};

}  // namespace web::ws
