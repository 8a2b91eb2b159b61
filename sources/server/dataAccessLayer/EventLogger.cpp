/*
 * Each event is written, read back and announced within one transaction, so the announcement
 * carries the record as stored.
 */
#include "server/dataAccessLayer/EventLogger.h"

#include "server/dataAccessLayer/Announce.h"
#include "shared/exception/Exception.h"

namespace dataAccessLayer {

// The requester comes from m_dataProvider, as the parameter has already been moved from.
CEventLogger::CEventLogger(boost::shared_ptr<database::IDataProvider> dataProvider)
    : m_dataProvider(std::move(dataProvider)), m_events(m_dataProvider->getEventLoggerRequester()) {}

int CEventLogger::addEvent(const database::entities::ESystemEventCode& code, const std::string& who,
                           const std::string& what) {
  database::CTransaction transaction(*m_dataProvider);
  const int id = m_events->addEvent(code, who, what);
  announce(transaction, m_events->getEvent(id));
  transaction.commit();
  return id;
}

int CEventLogger::addEvent(const database::entities::CEventLogger& entry) {
  // Checked before a transaction opens; only the code, who and what are taken from the entry.
  if (!entry.code.isDefined())
    throw shared::exception::CEmptyResult("The event code must be filled");
  return addEvent(entry.code(), entry.who(), entry.what());
}

}  // namespace dataAccessLayer
