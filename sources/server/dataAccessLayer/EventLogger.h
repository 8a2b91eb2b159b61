/*
 * Puts the event log on top of one requester: reads are forwarded straight to it, and only adding
 * an event opens a transaction, on the data provider that the requester came from.
 */
#pragma once

#include "server/dataAccessLayer/IEventLogger.h"
#include "server/database/IDataProvider.h"
#include "server/database/IEventLoggerRequester.h"
#include "server/database/JsonPages.h"

namespace dataAccessLayer {

class CEventLogger : public IEventLogger {
public:
  explicit CEventLogger(boost::shared_ptr<database::IDataProvider> dataProvider);

  int addEvent(const database::entities::ESystemEventCode& code, const std::string& who,
               const std::string& what) override;
  int addEvent(const database::entities::CEventLogger& entry) override;

  // The reads pass ids, offsets and counts on unchecked, and whatever the requester throws reaches
  // the caller.
  Events getEvents() const override { return m_events->getEvents(); }
  database::JsonPages getEventsAsJson() const override { return m_events->getEventsAsJson(); }
  boost::shared_ptr<database::entities::CEventLogger> getEvent(int eventId) const override {
    return m_events->getEvent(eventId);
  }
  boost::shared_ptr<database::entities::CEventLogger> getLastEvent() const override { return m_events->getLastEvent(); }
  Events getEventsFrom(int eventId) const override { return m_events->getEventsFrom(eventId); }
  Events getEventsRange(int offset, int count) const override { return m_events->getEventsRange(offset, count); }
  database::JsonPages getEventsFromAsJson(int eventId) const override { return m_events->getEventsFromAsJson(eventId); }
  database::JsonPages getEventsRangeAsJson(int offset, int count) const override {
    return m_events->getEventsRangeAsJson(offset, count);
  }

private:
  // Must stay declared before m_events: members are initialised in declaration order, and the
  // constructor calls this pointer to get the requester. Swapped, it would be used before it was
  // initialised.
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IEventLoggerRequester> m_events;
};

}  // namespace dataAccessLayer
