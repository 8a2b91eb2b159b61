/*
 * Declares the device manager, which mixes two kinds of method. Those written here pass straight
 * to the device requester, adding at most a choice about blacklisted devices; those defined
 * elsewhere also touch keywords, history or notifications and work in transactions. All share one
 * provider, so that a method can call another inside its own transaction.
 */
#pragma once

#include "server/dataAccessLayer/IDeviceManager.h"
#include "server/dataAccessLayer/IKeywordManager.h"
#include "server/database/IDataProvider.h"
#include "server/database/IDeviceRequester.h"

namespace database {
// A declaration is enough, as the class below only takes a reference to it.
class CTransaction;
}

namespace dataAccessLayer {

class CDeviceManager : public IDeviceManager {
public:
  CDeviceManager(boost::shared_ptr<database::IDataProvider> dataProvider,
                 boost::shared_ptr<IKeywordManager> keywordManager);

  bool deviceExists(int deviceId) const override { return m_devices->deviceExists(deviceId); }
  bool deviceExists(int pluginId, const std::string& deviceName) const override {
    return m_devices->deviceExists(pluginId, deviceName);
  }
  // Leaves blacklisted devices out. Code that has to reach one, such as a removal, asks m_devices
  // with the flag set.
  boost::shared_ptr<database::entities::CDevice> getDevice(int deviceId) const override {
    return m_devices->getDevice(deviceId, /*blacklistedIncluded*/ false);
  }
  // Here the choice is the caller's, unlike in the lookups by id.
  boost::shared_ptr<const database::entities::CDevice> getDeviceInPlugin(int pluginId, const std::string& name,
                                                                         bool blacklistedIncluded) const override {
    return m_devices->getDeviceInPlugin(pluginId, name, blacklistedIncluded);
  }
  Devices getDevices() const override { return m_devices->getDevices(/*blacklistedIncluded*/ false); }
  Devices getDevicesByName(const std::vector<std::string>& names, bool blacklistedIncluded) const override {
    return m_devices->getDevicesByName(names, blacklistedIncluded);
  }
  std::vector<std::string> getDevicesNames(int pluginId) const override {
    return m_devices->getDevicesNames(pluginId, /*blacklistedIncluded*/ false);
  }

  // This and the three updates that follow only write: they open no transaction and announce
  // nothing, unlike updateDeviceConfiguration.
  void updateDeviceFriendlyName(int deviceId, const std::string& newFriendlyName) override {
    m_devices->updateDeviceFriendlyName(deviceId, newFriendlyName);
  }
  void updateDeviceDetails(int deviceId, const shared::CDataContainer& details) override {
    m_devices->updateDeviceDetails(deviceId, details);
  }
  void updateDeviceModel(int deviceId, const std::string& model) override {
    m_devices->updateDeviceModel(deviceId, model);
  }
  void updateDeviceType(int deviceId, const std::string& type) override { m_devices->updateDeviceType(deviceId, type); }

  boost::shared_ptr<database::entities::CDevice> createDevice(int pluginId, const std::string& name,
                                                              const std::string& friendlyName, const std::string& type,
                                                              const std::string& model,
                                                              const shared::CDataContainer& details) override;
  void updateDeviceConfiguration(int deviceId, const shared::CDataContainer& configuration) override;
  void updateDeviceBlacklistState(int deviceId, bool blacklist) override;
  void createDeviceStateKeywords(int deviceId, const EDeviceState& state, const std::string& customMessageId,
                                 const shared::CDataContainer& data) override;
  // Also takes a blacklisted device, which the overload by name does not look for.
  void removeDevice(int deviceId) override;
  void removeDevice(int pluginId, const std::string& deviceName) override;
  void removeAllDeviceForPlugin(int pluginId) override;
  void cleanupDevice(int deviceId) override;
  // Moves the history of each "from" keyword to its "to" keyword, which must belong to the target,
  // and then removes the source. History of the source that no pair names is lost.
  void mergeDevices(int sourceId, int targetId, const std::vector<KeywordCorrespondence>& correspondences) override;

private:
  // inSteps must be the same for all the pairs of a merge, as mergeDevices finishes the moves once
  // for all of them.
  void mergeKeyword(database::CTransaction& transaction, const KeywordCorrespondence& correspondence, int targetId,
                    bool inSteps);
  // The caller passes the date, so that several keywords can be stored under the same one.
  void storeState(int deviceId, const IKeywordManager::IHistorizable& keyword, const boost::posix_time::ptime& now);
  /// Of keywords that are gone, once the transaction that took them is committed.
  void removeValues(const IKeywordManager::Keywords& keywords);

  // Must stay above m_devices, which is obtained from it during construction.
  const boost::shared_ptr<database::IDataProvider> m_dataProvider;
  const boost::shared_ptr<database::IDeviceRequester> m_devices;
  const boost::shared_ptr<IKeywordManager> m_keywordManager;
};

}  // namespace dataAccessLayer
