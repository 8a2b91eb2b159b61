/*
 * Gives access to the managers of devices, keywords, acquisitions, configuration and events, all
 * built once in the constructor. The getters return shared pointers, so a manager stays alive
 * while a caller holds it, even after this object is gone.
 */
#pragma once

#include "server/dataAccessLayer/IDataAccessLayer.h"
#include "server/database/IDataProvider.h"

namespace dataAccessLayer {

class CDataAccessLayer : public IDataAccessLayer {
public:
  /// The provider must be loaded. Posts the summaries that its periodic task closes.
  explicit CDataAccessLayer(const boost::shared_ptr<database::IDataProvider>& dataProvider);

  boost::shared_ptr<IDeviceManager> getDeviceManager() const override { return m_deviceManager; }
  boost::shared_ptr<IKeywordManager> getKeywordManager() const override { return m_keywordManager; }
  boost::shared_ptr<IAcquisitionHistorizer> getAcquisitionHistorizer() const override { return m_historizer; }
  boost::shared_ptr<IConfigurationManager> getConfigurationManager() const override { return m_configurationManager; }
  boost::shared_ptr<IEventLogger> getEventLogger() const override { return m_eventLogger; }

private:
  // Must stay above m_deviceManager, which is built with it: members are initialised in the order
  // of declaration, whatever the order of the initialiser list.
  const boost::shared_ptr<IKeywordManager> m_keywordManager;
  const boost::shared_ptr<IDeviceManager> m_deviceManager;
  const boost::shared_ptr<IAcquisitionHistorizer> m_historizer;
  const boost::shared_ptr<IConfigurationManager> m_configurationManager;
  const boost::shared_ptr<IEventLogger> m_eventLogger;
};

}  // namespace dataAccessLayer
