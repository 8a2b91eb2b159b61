#pragma once

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "server/web/rest/service/IRestService.h"

namespace communication {
class ISendMessageAsync;
}
namespace dataAccessLayer {
class IDeviceManager;
class IKeywordManager;
}  // namespace dataAccessLayer
namespace database {
class IDataProvider;
class IDeviceRequester;
namespace entities {
struct CDevice;
}
}  // namespace database
namespace pluginSystem {
class CManager;
}

namespace web::rest::service {

/// Devices and their keywords: reading, searching, changing, merging, removing and commanding them.
class CDevice : public IRestService {
public:
  /// The message sender must outlive the service.
  CDevice(boost::shared_ptr<database::IDataProvider> dataProvider,
          boost::shared_ptr<pluginSystem::CManager> pluginManager,
          boost::shared_ptr<dataAccessLayer::IDeviceManager> deviceManager,
          boost::shared_ptr<dataAccessLayer::IKeywordManager> keywordManager,
          communication::ISendMessageAsync& messageSender,
          boost::posix_time::time_duration answerTimeout = boost::posix_time::seconds(30));

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getDeviceList() const;
  Answer getOneDevice(const Words& words) const;
  Answer getDeviceConfigurationSchema(const Words& words) const;
  Answer configureDevice(const Words& words, const std::string& body) const;
  Answer restoreDevice(const Words& words) const;
  Answer deleteDevice(const Words& words) const;

  Answer findCompatibleForMergeDevices(const Words& words) const;
  Answer mergeDevices(const Words& words, const std::string& body) const;

  Answer findDevicesWithCapacity(const Words& words) const;
  Answer findDevicesWithCapacityType(const Words& words) const;
  Answer findDevicesWithKeywordAccessMode(const Words& words) const;
  Answer findDevicesWithKeywordHistoryDepth(const Words& words) const;
  Answer findDevicesMatchingKeywordCriteria(const Words& words, const std::string& body) const;
  Answer findDeviceKeywordsWithCapacity(const Words& words) const;

  Answer getKeywordList() const;
  Answer getOneKeyword(const Words& words) const;
  Answer getDeviceKeywords(const Words& words) const;
  Answer getKeywordsLastValue(const Words& words, const std::string& body) const;
  Answer renameKeyword(const Words& words, const std::string& body) const;
  Answer blacklistKeyword(const Words& words, const std::string& body) const;
  Answer sendKeywordCommand(const Words& words, const std::string& body) const;

  /// Stores the friendly name, model and configuration as far as they are defined, all or none. Returns the settings
  /// that undo this.
  database::entities::CDevice storeSettings(int deviceId, const database::entities::CDevice& settings) const;

  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IDeviceRequester> m_deviceRequester;
  const boost::shared_ptr<pluginSystem::CManager> m_pluginManager;
  const boost::shared_ptr<dataAccessLayer::IDeviceManager> m_deviceManager;
  const boost::shared_ptr<dataAccessLayer::IKeywordManager> m_keywordManager;
  communication::ISendMessageAsync& m_messageSender;
  const boost::posix_time::time_duration m_answerTimeout;
};

}  // namespace web::rest::service
