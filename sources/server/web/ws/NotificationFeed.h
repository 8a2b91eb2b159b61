#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/notification/Helpers.h"

namespace web::ws {

/// The notifications that websocket clients hear of, each made into a frame once, on the thread that posts it, and
/// given to every feed that wants it. Subscribes at the notification centre of the service locator when its first feed
/// comes; lives as long as the web server, which the feeds may outlive. Any thread.
class CNotificationHub {
public:
  CNotificationHub();
  ~CNotificationHub();
  CNotificationHub(const CNotificationHub&) = delete;
  CNotificationHub& operator=(const CNotificationHub&) = delete;

private:
  friend class CNotificationFeed;
  class Queue;
  class Queues;
  template <typename Message, typename Payload>
  class Action;

  /// Throws CNullReference when the service locator has no notification centre.
  std::shared_ptr<Queues> feeds();

  template <typename Message, typename Payload>
  void subscribe();
  template <typename Message, typename Record>
  void subscribeToChange(notification::change::EChangeType change);

  const std::shared_ptr<Queues> m_queues;  // shared with the actions, which a post under way may keep alive
  std::once_flag m_subscribed;
  std::list<notification::CHelpers::CCustomSubscriber> m_subscriptions;
};

/// Collects, while it lives, the notifications that one websocket client is to hear of, as frames ready for the wire.
/// The posting threads queue the frames, which the queues of all the clients share, so that the connection's loop only
/// sends them, a part of a frame at a time. Behind the frame that it is sending, the queue holds at most a given number
/// of bytes, counted whole for each client: past them, the client is too slow to be kept and is dropped whole (a client
/// that lost some frames without knowing would show the house wrong).
class CNotificationFeed {
public:
  /// Hears of the hub's notifications from now on; throws what the hub's subscription threw.
  CNotificationFeed(CNotificationHub& hub, std::size_t mostQueuedBytes);
  ~CNotificationFeed();
  CNotificationFeed(const CNotificationFeed&) = delete;
  CNotificationFeed& operator=(const CNotificationFeed&) = delete;

  /// Called by a posting thread, with no lock held, when the queue was empty and no longer is, or has overflowed.
  void onQueued(std::function<void()> wake);

  /// Moves whole frames, in the order in which they were posted, while the output is below `room` bytes; of a frame
  /// longer than `room`, what fits, its rest at the next calls. False once the queue has overflowed; the rest of a
  /// frame begun is still given then.
  bool take(std::string& output, std::size_t room);
  /// The same for what is left of a frame begun, and no further.
  void takeRestOfFrame(std::string& output, std::size_t room);
  /// Some of a frame is taken and not all: the output may hold no other frame until it is.
  bool isInsideFrame() const;

  /// Hears of nothing more, and keeps only the frame begun.
  void end();

  /// No ids lets every acquisition through, as at first.
  void filterAcquisitions(std::vector<int> keywordIds);

private:
  const std::shared_ptr<CNotificationHub::Queue> m_queue;  // shared with the hub's list while this feed lives
  const std::shared_ptr<CNotificationHub::Queues> m_queues;
};

}  // namespace web::ws
