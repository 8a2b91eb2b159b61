#include "server/notification/Helpers.h"

#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"

namespace notification {

CHelpers::CCustomSubscriber::CCustomSubscriber(boost::shared_ptr<IObserver> observer, const Center& center)
    : m_observer(std::move(observer)), m_center(find(center)) {
  m_center->registerObserver(m_observer);
}

CHelpers::CCustomSubscriber::~CCustomSubscriber() {
  m_center->unregisterObserver(m_observer);
}

void CHelpers::subscribeObserver(const boost::shared_ptr<IObserver>& observer, const Center& center) {
  find(center)->registerObserver(observer);
}

void CHelpers::requireData(const void* data) {
  if (!data)
    throw shared::exception::CNullReference("Notification can not be null");
}

CHelpers::Center CHelpers::find(const Center& center) {
  if (center)
    return center;
  if (auto registered = shared::CServiceLocator::instance().get<CNotificationCenter>(/*allowEmpty*/ true))
    return registered;
  throw shared::exception::CNullReference("Notification center not found");
}

}  // namespace notification
