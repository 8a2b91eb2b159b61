#pragma once

#include <boost/shared_ptr.hpp>

#include "server/dataAccessLayer/IAcquisitionHistorizer.h"
#include "server/dataAccessLayer/IConfigurationManager.h"
#include "server/dataAccessLayer/IDeviceManager.h"
#include "server/dataAccessLayer/IEventLogger.h"
#include "server/dataAccessLayer/IKeywordManager.h"

namespace dataAccessLayer {

/// The services that add transactions, cascades and notifications to plain table access. They post to the notification
/// centre in the service locator. Any thread may call, and always gets the same objects.
class IDataAccessLayer {
public:
  virtual ~IDataAccessLayer() = default;

  virtual boost::shared_ptr<IDeviceManager> getDeviceManager() const = 0;
  virtual boost::shared_ptr<IKeywordManager> getKeywordManager() const = 0;
  virtual boost::shared_ptr<IAcquisitionHistorizer> getAcquisitionHistorizer() const = 0;
  virtual boost::shared_ptr<IConfigurationManager> getConfigurationManager() const = 0;
  virtual boost::shared_ptr<IEventLogger> getEventLogger() const = 0;
};

}  // namespace dataAccessLayer
