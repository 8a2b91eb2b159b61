#pragma once

#include <type_traits>

#include <boost/smart_ptr/make_shared_object.hpp>

#include "server/notification/NotificationCenter.h"
#include "server/notification/action/EventAction.h"
#include "server/notification/basic/Observer.h"
#include "server/notification/change/Observer.h"

namespace notification {

/// Posting and subscribing in one call. An empty centre stands for the one in the service locator; no centre there
/// either, or no data, throws CNullReference.
class CHelpers {
public:
  using Center = boost::shared_ptr<CNotificationCenter>;

  /// Keeps an observer registered for as long as it lives.
  class CCustomSubscriber {
  public:
    explicit CCustomSubscriber(boost::shared_ptr<IObserver> observer, const Center& center = {});
    ~CCustomSubscriber();
    CCustomSubscriber(const CCustomSubscriber&) = delete;
    CCustomSubscriber& operator=(const CCustomSubscriber&) = delete;

  private:
    const boost::shared_ptr<IObserver> m_observer;
    const Center m_center;
  };

  /// Data that is no notification itself goes out as the payload of a basic::CNotification.
  template <typename T>
  static void postNotification(const boost::shared_ptr<T>& data, const Center& center = {}) {
    requireData(data.get());
    if constexpr (std::is_base_of_v<INotification, T>)
      find(center)->postNotification(data);
    else
      find(center)->postNotification(boost::make_shared<basic::CNotification<T>>(data));
  }

  template <typename T>
  static void postChangeNotification(const boost::shared_ptr<T>& data, const change::EChangeType& changeType,
                                     const Center& center = {}) {
    requireData(data.get());
    find(center)->postNotification(boost::make_shared<change::CNotification<T>>(data, changeType));
  }

  static void subscribeObserver(const boost::shared_ptr<IObserver>& observer, const Center& center = {});

  /// Each such change becomes an event with a boost::shared_ptr<T>, until the caller unregisters the observer.
  template <typename T>
  static boost::shared_ptr<IObserver> subscribeChangeObserver(
      const change::EChangeType& changeType, const boost::shared_ptr<shared::event::CEventHandler>& handler,
      int eventId, const Center& center = {}) {
    const auto action = boost::make_shared<action::CEventAction<T>>(handler, eventId);
    const auto observer = boost::make_shared<change::CObserver<T>>(changeType, action);
    subscribeObserver(observer, center);
    return observer;
  }

private:
  static void requireData(const void* data);
  static Center find(const Center& center);
};

}  // namespace notification
