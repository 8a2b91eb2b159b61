#pragma once

#include <type_traits>

#include "server/notification/IObserver.h"
#include "server/notification/action/IAction.h"
#include "server/notification/basic/Notification.h"

namespace notification::basic {

/// Keeps every T that is posted: as the payload of a notification or, if T is one, as itself.
template <typename T>
class CObserver : public IObserver {
public:
  explicit CObserver(boost::shared_ptr<action::IAction<T>> action) : m_action(std::move(action)) {}

  void observe(const boost::shared_ptr<INotification>& notification) override {
    if (!m_action)
      return;
    if (const auto* carrier = dynamic_cast<const CNotification<T>*>(notification.get())) {
      m_action->sendNotification(carrier->getPayload());
    } else if constexpr (std::is_base_of_v<INotification, T>) {
      if (const auto itself = boost::dynamic_pointer_cast<T>(notification))
        m_action->sendNotification(itself);
    }
  }

private:
  const boost::shared_ptr<action::IAction<T>> m_action;
};

}  // namespace notification::basic
