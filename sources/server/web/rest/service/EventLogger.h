#pragma once

#include "server/web/rest/service/IRestService.h"

namespace dataAccessLayer {
class IEventLogger;
}

namespace web::rest::service {

/// "EventLogger": the system events, newest first.
class CEventLogger : public IRestService {
public:
  explicit CEventLogger(boost::shared_ptr<dataAccessLayer::IEventLogger> eventLogger)
      : m_eventLogger(std::move(eventLogger)) {}

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getAllEvents() const;
  Answer getLastEvent() const;
  Answer getEventsAfter(const Words& words) const;
  Answer getEventsPage(const Words& words) const;
  Answer addEventEntry(const Words& words, const std::string& body) const;

  const boost::shared_ptr<dataAccessLayer::IEventLogger> m_eventLogger;
};

}  // namespace web::rest::service
