#include "server/dateTime/TimeZoneProvider.h"

#include "server/dataAccessLayer/IConfigurationManager.h"
#include "shared/Log.h"

namespace dateTime {

CTimeZoneProvider::CTimeZoneProvider(boost::shared_ptr<dataAccessLayer::IConfigurationManager> configurationManager,
                                     boost::shared_ptr<const CTimeZoneDatabase> database, std::string defaultId)
    : m_configurationManager(std::move(configurationManager)),
      m_database(std::move(database)),
      m_defaultId(std::move(defaultId)) {}

TimeZonePointer CTimeZoneProvider::get() const {
  auto id = configuredId();
  if (id.empty()) {
    VIRELO_LOG(information) << "Timezone was not found in database, fallback to " << m_defaultId;
    id = m_defaultId;
  }

  const std::lock_guard lock(m_mutex);
  if (id != m_lastId) {
    m_lastZone = m_database->fromId(id);
    m_lastId = id;
  }
  return m_lastZone;
}

std::string CTimeZoneProvider::configuredId() const {
  try {
    return m_configurationManager->getLocation().get<std::string>("timezone");
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace dateTime
