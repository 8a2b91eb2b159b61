#pragma once

#include <boost/shared_ptr.hpp>

#include "server/dataAccessLayer/IConfigurationManager.h"
#include "server/location/IAutoLocation.h"
#include "shared/ILocation.h"

namespace location {

class CLocation : public shared::ILocation {
public:
  /// Starts the automatic location if only the default one is stored, and does not wait for it.
  CLocation(boost::shared_ptr<dataAccessLayer::IConfigurationManager> configurationManager,
            boost::shared_ptr<IAutoLocation> autoLocation);

  double latitude() const override { return coordinate("latitude"); }
  double longitude() const override { return coordinate("longitude"); }
  double altitude() const override { return coordinate("altitude"); }

private:
  double coordinate(const char* name) const { return m_configurationManager->getLocation().get<double>(name); }
  bool isKnown() const;
  void tryAutoLocate();

  const boost::shared_ptr<dataAccessLayer::IConfigurationManager> m_configurationManager;
  const boost::shared_ptr<IAutoLocation> m_autoLocation;
};

}  // namespace location
