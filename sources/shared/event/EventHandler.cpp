#include "shared/event/EventHandler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <typeinfo>

#include "shared/NamedThread.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"

namespace shared::event {

using boost::posix_time::time_duration;

class CEventHandler::CQueue {
public:
  void push(boost::shared_ptr<CEventBase> event) {
    // Notified under the lock, because the owner may destroy the handler as soon as it has the event.
    const std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_posted.notify_one();
  }

  /// Null when nothing came in time. Throws CStopped when the wait is ended by the stop request of the calling thread's
  /// stop points.
  boost::shared_ptr<CEventBase> pop(const time_duration& timeout) {
    // Longer waits would overflow the clock's count of nanoseconds.
    static const boost::posix_time::hours kForever(24 * 365 * 100);

    const auto hasEvent = [this] { return !m_events.empty(); };
    if (timeout > time_duration()) {
      const auto* const stop = CStopRequest::ofThisThread();
      const CStopRequest::CWake wake([this] {
        const std::lock_guard lock(m_mutex);
        m_posted.notify_all();
      });
      const auto hasEventOrStop = [&] { return hasEvent() || (stop && stop->isRequested()); };
      std::unique_lock lock(m_mutex);
      if (timeout > kForever)
        m_posted.wait(lock, hasEventOrStop);
      else
        m_posted.wait_for(lock, std::chrono::microseconds(timeout.total_microseconds()), hasEventOrStop);
      if (!hasEvent() && stop && stop->isRequested())
        throw CStopped();
      return take();
    }
    const std::lock_guard lock(m_mutex);
    return take();
  }

private:
  boost::shared_ptr<CEventBase> take() {
    if (m_events.empty())
      return {};
    auto event = std::move(m_events.front());
    m_events.pop_front();
    return event;
  }

  std::mutex m_mutex;  // guards m_events
  std::condition_variable m_posted;
  std::deque<boost::shared_ptr<CEventBase>> m_events;
};

CEventHandler::CEventHandler() : m_queue(std::make_unique<CQueue>()) {}

CEventHandler::~CEventHandler() = default;

void CEventHandler::postEvent(int id) {
  postEvent(boost::make_shared<CEventBase>(id));
}

void CEventHandler::postEvent(boost::shared_ptr<CEventBase> event) {
  m_queue->push(std::move(event));
}

int CEventHandler::waitForEvents(const time_duration& timeout) {
  CStopRequest::throwIfRequested();
  m_lastEvent.reset();
  removeIdleTimeEvents();
  signalElapsedTimeEvents();

  if (timeout == time_duration(boost::posix_time::min_date_time) || timeout.is_not_a_date_time() ||
      timeout.is_neg_infinity())
    return popEvent(time_duration()) ? getEventId() : kNoEvent;

  if (auto* timeEvent = nextTimeEvent()) {
    const auto remaining = timeEvent->getNextStopPoint() - currentTime::Provider().now();
    if (remaining < timeout) {
      if (!popEvent(remaining)) {
        signalTimeEvent(*timeEvent);
        popEvent(time_duration());
      }
      return getEventId();
    }
  }
  return popEvent(timeout) ? getEventId() : kTimeout;
}

int CEventHandler::getEventId() const {
  return lastEvent("getEventId").getId();
}

boost::shared_ptr<CEventTimer> CEventHandler::createTimer(int id, CEventTimer::EPeriodicity periodicity,
                                                          const time_duration& period) {
  auto timer = boost::make_shared<CEventTimer>(id, periodicity, period);
  m_timeEvents.push_back(timer);
  return timer;
}

boost::shared_ptr<CEventTimePoint> CEventHandler::createTimePoint(int id, const boost::posix_time::ptime& dateTime) {
  if (!dateTime.is_not_a_date_time() && dateTime <= currentTime::Provider().now())
    throw exception::COutOfRange("CEventHandler::createTimePoint : timePoint not in the future, ignored");
  auto timePoint = boost::make_shared<CEventTimePoint>(id, dateTime);
  m_timeEvents.push_back(timePoint);
  return timePoint;
}

const CEventBase& CEventHandler::lastEvent(const char* operation) const {
  if (!m_lastEvent)
    throw exception::CNullReference((std::string(operation) + ", no event available").c_str());
  return *m_lastEvent;
}

void CEventHandler::throwWrongPayloadType() const {
  throw exception::CBadConversion(std::string("getEventData : ") + std::bad_cast().what(),
                                  std::to_string(getEventId()));
}

bool CEventHandler::popEvent(const time_duration& timeout) {
  m_lastEvent = m_queue->pop(timeout);
  return m_lastEvent != nullptr;
}

void CEventHandler::removeIdleTimeEvents() {
  const auto isForgotten = [](const auto& timeEvent) { return timeEvent.unique() && timeEvent->canBeRemoved(); };
  m_timeEvents.erase(std::remove_if(m_timeEvents.begin(), m_timeEvents.end(), isForgotten), m_timeEvents.end());
}

void CEventHandler::signalElapsedTimeEvents() {
  if (m_timeEvents.empty())
    return;
  const auto now = currentTime::Provider().now();
  for (const auto& timeEvent : m_timeEvents) {
    const auto stopPoint = timeEvent->getNextStopPoint();
    if (!stopPoint.is_not_a_date_time() && stopPoint < now)
      signalTimeEvent(*timeEvent);
  }
}

void CEventHandler::signalTimeEvent(ITimeEvent& timeEvent) {
  postEvent(timeEvent.getId());
  timeEvent.reset();
}

ITimeEvent* CEventHandler::nextTimeEvent() const {
  ITimeEvent* next = nullptr;
  for (const auto& timeEvent : m_timeEvents) {
    const auto stopPoint = timeEvent->getNextStopPoint();
    if (!stopPoint.is_not_a_date_time() && (!next || stopPoint < next->getNextStopPoint()))
      next = timeEvent.get();
  }
  return next;
}

}  // namespace shared::event
