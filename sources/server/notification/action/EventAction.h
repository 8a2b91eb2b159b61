#pragma once

#include <utility>

#include <boost/smart_ptr/make_shared_object.hpp>

#include "server/notification/action/IAction.h"
#include "shared/event/EventHandler.h"

namespace notification::action {

/// Posts an event whose data is a boost::shared_ptr<T>. It shares the handler, because a post may still be under way
/// when the consumer has unsubscribed and gone.
template <typename T>
class CEventAction : public IAction<T> {
public:
  CEventAction(boost::shared_ptr<shared::event::CEventHandler> handler, int eventId)
      : m_handler(std::move(handler)), m_eventId(eventId) {}

  void sendNotification(const boost::shared_ptr<T>& data) override { m_handler->postEvent(m_eventId, data); }

protected:
  shared::event::CEventHandler& handler() const { return *m_handler; }

private:
  const boost::shared_ptr<shared::event::CEventHandler> m_handler;
  const int m_eventId;
};

template <typename T>
using CEventPtrAction = CEventAction<T>;

/// Queues what it is sent for one waiting thread.
template <typename T>
class CWaitAction : public CEventAction<T> {
public:
  CWaitAction() : CEventAction<T>(boost::make_shared<shared::event::CEventHandler>(), kEventId) {}

  /// The oldest that has not been taken yet; empty when the time passes first.
  boost::shared_ptr<T> wait(const boost::posix_time::time_duration& timeout) {
    if (this->handler().waitForEvents(timeout) != kEventId)
      return {};
    return this->handler().template getEventData<boost::shared_ptr<T>>();
  }

private:
  static constexpr int kEventId = 0;
};

}  // namespace notification::action
