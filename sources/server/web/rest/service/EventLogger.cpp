#include "server/web/rest/service/EventLogger.h"

#include "server/dataAccessLayer/IEventLogger.h"
#include "server/web/rest/Routes.h"

namespace web::rest::service {
namespace {

constexpr auto kKeyword = "EventLogger";

}  // namespace

void CEventLogger::configureDispatcher(CRestDispatcher& dispatcher) {
  Routes routes(dispatcher, *this, kKeyword);
  routes.get("", &CEventLogger::getAllEvents, "unknown exception in reading events");
  routes.get("last", &CEventLogger::getLastEvent, "unknown exception in reading the last events");
  routes.get("from/*", &CEventLogger::getEventsAfter, "unknown exception in reading events");
  routes.get("limit/*/*", &CEventLogger::getEventsPage, "unknown exception in reading events");
  routes.post("", &CEventLogger::addEventEntry, "unknown exception in creating a new event entry");
}

Answer CEventLogger::getAllEvents() const {
  return generateSuccessJson(kKeyword, m_eventLogger->getEventsAsJson());
}

Answer CEventLogger::getLastEvent() const {
  const auto event = m_eventLogger->getLastEvent();
  return event ? generateSuccess(event) : generateSuccess();
}

Answer CEventLogger::getEventsAfter(const Words& words) const {
  return generateSuccessJson(kKeyword, m_eventLogger->getEventsFromAsJson(toId(words[2])));
}

Answer CEventLogger::getEventsPage(const Words& words) const {
  return generateSuccessJson(kKeyword,
                             m_eventLogger->getEventsRangeAsJson(/*offset*/ toId(words[2]), /*count*/ toId(words[3])));
}

Answer CEventLogger::addEventEntry(const Words&, const std::string& body) const {
  m_eventLogger->addEvent(parseBody<database::entities::CEventLogger>(body));
  return generateSuccess();
}

}  // namespace web::rest::service
