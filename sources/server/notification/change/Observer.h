#pragma once

#include "server/notification/IObserver.h"
#include "server/notification/action/IAction.h"
#include "server/notification/change/Notification.h"

namespace notification::change {

/// Keeps one kind of change of a T.
template <typename T>
class CObserver : public IObserver {
public:
  CObserver(const EChangeType& changeType, boost::shared_ptr<action::IAction<T>> action)
      : m_changeType(changeType), m_action(std::move(action)) {}

  void observe(const boost::shared_ptr<INotification>& notification) override {
    const auto* change = dynamic_cast<const CNotification<T>*>(notification.get());
    if (change && change->getChangeType() == m_changeType && m_action)
      m_action->sendNotification(change->getPayload());
  }

private:
  const EChangeType m_changeType;
  const boost::shared_ptr<action::IAction<T>> m_action;
};

}  // namespace notification::change
