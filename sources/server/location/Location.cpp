#include "server/location/Location.h"

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace location {

CLocation::CLocation(boost::shared_ptr<dataAccessLayer::IConfigurationManager> configurationManager,
                     boost::shared_ptr<IAutoLocation> autoLocation)
    : m_configurationManager(std::move(configurationManager)), m_autoLocation(std::move(autoLocation)) {
  if (!isKnown())
    tryAutoLocate();
}

bool CLocation::isKnown() const {
  try {
    const auto stored = m_configurationManager->getLocation();
    return !stored.empty() && stored.get<std::string>("status") != "default";
  } catch (const shared::exception::CEmptyResult&) {
    return false;
  }
}

void CLocation::tryAutoLocate() {
  VIRELO_LOG(information) << "Location was not found in database, try to auto-locate...";
  try {
    m_autoLocation->tryAutoLocate([manager = m_configurationManager](const shared::CDataContainer& location) {
      VIRELO_LOG(information) << "Auto-location was successful";
      manager->saveAutoDetectedLocation(location);
    });
  } catch (const std::exception& exception) {
    VIRELO_LOG(warning) << "Auto-locate failed (" << exception.what() << "), location is unknown";
  }
}

}  // namespace location
