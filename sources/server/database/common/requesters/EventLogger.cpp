/*
 * Writes system events to one table and reads them back, as records or as JSON pages. All calls go
 * through the table object that the constructor binds to the engine and the floor. The lists are
 * ordered by descending id, not by date, so the newest event is the one inserted last.
 */
#include "server/database/IEventLoggerRequester.h"
#include "server/database/common/requesters/Table.h"
#include "shared/currentTime/Provider.h"

namespace database::common::requesters {
namespace {

using tables::kEventLogger;

class CEventLoggerRequester : public IEventLoggerRequester {
public:
  CEventLoggerRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor)
      : m_events(engine, kEventLogger, std::move(floor)) {}

  // The date is taken from the time provider during the call; a caller cannot supply one.
  int addEvent(const entities::ESystemEventCode& code, const std::string& who, const std::string& what) override {
    return m_events.insert({{kEventLogger.code, code},
                            {kEventLogger.who, who},
                            {kEventLogger.what, what},
                            {kEventLogger.date, shared::currentTime::Provider().now()}});
  }

  Events getEvents() const override { return m_events.list({}, kEventLogger.id, CQuery::kDesc); }

  JsonPages getEventsAsJson() const override {
    return m_events.listAsJsonPages({}, {}, kEventLogger.id, CQuery::kDesc);
  }

  boost::shared_ptr<entities::CEventLogger> getEvent(int eventId) const override {
    return m_events.readFirst(*m_events.select({{kEventLogger.id, eventId}}));
  }

  boost::shared_ptr<entities::CEventLogger> getLastEvent() const override {
    return m_events.readFirst(m_events.select({})->orderBy(kEventLogger.id, CQuery::kDesc).limit(1));
  }

  // The bound is exclusive: given 5, the events from 6 on come back, so a caller can pass the last
  // id it has seen.
  Events getEventsFrom(int eventId) const override {
    return m_events.list({{kEventLogger.id, ">", eventId}}, kEventLogger.id, CQuery::kDesc);
  }

  Events getEventsRange(int offset, int count) const override {
    // limit() takes the count before the offset: offset 20 and count 10 become limit(10, 20),
    // which skips the 20 newest events.
    return m_events.read(m_events.select({})->orderBy(kEventLogger.id, CQuery::kDesc).limit(count, offset));
  }

  JsonPages getEventsFromAsJson(int eventId) const override {
    return m_events.listAsJsonPages({}, {{kEventLogger.id, ">", eventId}}, kEventLogger.id, CQuery::kDesc);
  }

  JsonPages getEventsRangeAsJson(int offset, int count) const override {
    return m_events.listRangeAsJsonPages(offset, count, {}, kEventLogger.id, CQuery::kDesc);
  }

private:
  const CEntityTable<entities::CEventLogger> m_events;
};

}  // namespace

boost::shared_ptr<IEventLoggerRequester> makeEventLoggerRequester(const Engine& engine,
                                                                  boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CEventLoggerRequester>(engine, std::move(floor));
}

}  // namespace database::common::requesters
