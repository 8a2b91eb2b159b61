#include "server/notification/NotificationCenter.h"

#include <algorithm>

#include <boost/smart_ptr/make_shared_object.hpp>

#include "shared/exception/Exception.h"

namespace notification {
namespace {

void requireObserver(const boost::shared_ptr<IObserver>& observer) {
  if (!observer)
    throw shared::exception::CNullReference("Observer can not be null");
}

}  // namespace

CNotificationCenter::CNotificationCenter() : m_observers(boost::make_shared<Observers>()) {}

void CNotificationCenter::registerObserver(const boost::shared_ptr<IObserver>& observer) {
  requireObserver(observer);
  const std::lock_guard lock(m_mutex);
  const auto observers = boost::make_shared<Observers>(*m_observers);
  observers->push_back(observer);
  m_observers = observers;
}

void CNotificationCenter::unregisterObserver(const boost::shared_ptr<IObserver>& observer) {
  requireObserver(observer);
  const std::lock_guard lock(m_mutex);
  const auto observers = boost::make_shared<Observers>(*m_observers);
  if (const auto found = std::find(observers->begin(), observers->end(), observer); found != observers->end())
    observers->erase(found);
  m_observers = observers;
}

void CNotificationCenter::postNotification(const boost::shared_ptr<INotification>& notification) const {
  if (!notification)
    throw shared::exception::CNullReference("Notification can not be null");
  const auto observers = currentObservers();
  for (const auto& observer : *observers)
    observer->observe(notification);
}

boost::shared_ptr<const CNotificationCenter::Observers> CNotificationCenter::currentObservers() const {
  const std::lock_guard lock(m_mutex);
  return m_observers;
}

}  // namespace notification
