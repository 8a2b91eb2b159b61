/*
 * Builds the managers over one data provider and forwards the summaries that the provider closes
 * by itself to the observers. Summaries closed by a new acquisition take another path, through the
 * historizer.
 */
#include "server/dataAccessLayer/DataAccessLayer.h"

#include "server/dataAccessLayer/AcquisitionHistorizer.h"
#include "server/dataAccessLayer/ConfigurationManager.h"
#include "server/dataAccessLayer/DeviceManager.h"
#include "server/dataAccessLayer/EventLogger.h"
#include "server/dataAccessLayer/KeywordManager.h"
#include "server/notification/Helpers.h"
#include "server/notification/summary/Notification.h"

namespace dataAccessLayer {

CDataAccessLayer::CDataAccessLayer(const boost::shared_ptr<database::IDataProvider>& dataProvider)
    : m_keywordManager(boost::make_shared<CKeywordManager>(dataProvider)),
      m_deviceManager(boost::make_shared<CDeviceManager>(dataProvider, m_keywordManager)),
      m_historizer(boost::make_shared<CAcquisitionHistorizer>(dataProvider)),
      m_configurationManager(boost::make_shared<CConfigurationManager>(dataProvider->getConfigurationRequester())),
      m_eventLogger(boost::make_shared<CEventLogger>(dataProvider)) {
  // Captures nothing, so the handler does not depend on the life of this object. The closed
  // summaries are moved into the notification, which makes it their owner.
  dataProvider->onSummariesClosed([](database::IDataProvider::Summaries closed) {
    notification::CHelpers::postNotification(
        boost::make_shared<notification::summary::CNotification>(std::move(closed)));
  });
}

}  // namespace dataAccessLayer
