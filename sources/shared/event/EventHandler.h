#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "shared/event/Event.h"
#include "shared/event/EventTimePoint.h"
#include "shared/event/EventTimer.h"

namespace shared::event {

/// The mailbox of one thread. Any thread may post; everything else, the timers included, is for the owner alone.
/// The owner may destroy the handler as soon as it has taken the last event that it expects.
class CEventHandler {
public:
  static constexpr int kTimeout = -1;
  static constexpr int kNoEvent = -2;

  CEventHandler();
  virtual ~CEventHandler();
  CEventHandler(const CEventHandler&) = delete;
  CEventHandler& operator=(const CEventHandler&) = delete;

  void postEvent(int id);
  void postEvent(boost::shared_ptr<CEventBase> event);

  template <typename T>
  void postEvent(int id, const T& data) {
    postEvent(boost::make_shared<CEvent<std::remove_const_t<T>>>(id, data));
  }

  /// Takes the oldest event and gives its id, or kTimeout. With min_date_time it does not wait, and gives kNoEvent when
  /// there is nothing. Timers fire only in here. Throws CStopped at the stop request of
  /// the calling thread's stop points (CStopRequest::CStopPoints).
  int waitForEvents(const boost::posix_time::time_duration& timeout = boost::posix_time::pos_infin);

  /// Of the event that the last wait took; CNullReference when it took none, CBadConversion for another payload type.
  int getEventId() const;

  template <typename T>
  std::remove_const_t<T> getEventData() const {
    const auto* event = dynamic_cast<const CEvent<std::remove_const_t<T>>*>(&lastEvent("getEventData"));
    if (!event)
      throwWrongPayloadType();
    return event->getData();
  }

  /// The handler forgets a timer or time point once it is idle and nobody else holds it.
  boost::shared_ptr<CEventTimer> createTimer(
      int id, CEventTimer::EPeriodicity periodicity = CEventTimer::kOneShot,
      const boost::posix_time::time_duration& period = boost::posix_time::not_a_date_time);

  /// Throws COutOfRange for a time that is not in the future.
  boost::shared_ptr<CEventTimePoint> createTimePoint(int id, const boost::posix_time::ptime& dateTime);

private:
  class CQueue;

  const CEventBase& lastEvent(const char* operation) const;
  [[noreturn]] void throwWrongPayloadType() const;
  bool popEvent(const boost::posix_time::time_duration& timeout);
  void removeIdleTimeEvents();
  void signalElapsedTimeEvents();
  void signalTimeEvent(ITimeEvent& timeEvent);
  ITimeEvent* nextTimeEvent() const;

  const std::unique_ptr<CQueue> m_queue;
  boost::shared_ptr<CEventBase> m_lastEvent;
  std::vector<boost::shared_ptr<ITimeEvent>> m_timeEvents;
};

}  // namespace shared::event
