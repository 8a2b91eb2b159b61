#pragma once

#include <mutex>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/notification/IObserver.h"

namespace notification {

/// Hands every notification to every observer. Any thread may call, also from inside an observer. A null argument
/// throws CNullReference.
class CNotificationCenter {
public:
  CNotificationCenter();

  void registerObserver(const boost::shared_ptr<IObserver>& observer);

  /// Undoes one registration. A post that is under way may still reach the observer, and keeps it alive until then.
  void unregisterObserver(const boost::shared_ptr<IObserver>& observer);

  /// Calls the observers on this thread, in the order of their registration. What one throws ends the post and goes
  /// on to the caller.
  void postNotification(const boost::shared_ptr<INotification>& notification) const;

private:
  using Observers = std::vector<boost::shared_ptr<IObserver>>;

  boost::shared_ptr<const Observers> currentObservers() const;

  mutable std::mutex m_mutex;                      // guards m_observers
  boost::shared_ptr<const Observers> m_observers;  // replaced rather than changed, so that a post copies one pointer
};

}  // namespace notification
