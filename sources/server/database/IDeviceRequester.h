#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/JsonPages.h"
#include "server/database/KeywordCriteria.h"
#include "server/database/entities/Entities.h"

namespace database {

/// The Device table alone: it announces nothing and leaves the history be, for which see IDeviceManager. Any thread may
/// call. A device that is not there throws CEmptyResult, a failure of the engine CDatabaseException.
class IDeviceRequester {
public:
  using Devices = std::vector<boost::shared_ptr<entities::CDevice>>;
  using EHistoryDepth = shared::plugin::vPluginApi::EHistoryDepth;
  using EKeywordAccessMode = shared::plugin::vPluginApi::EKeywordAccessMode;
  using EKeywordDataType = shared::plugin::vPluginApi::EKeywordDataType;

  virtual ~IDeviceRequester() = default;

  /// A blacklisted device exists.
  virtual bool deviceExists(int deviceId) const = 0;
  virtual bool deviceExists(int pluginId, const std::string& deviceName) const = 0;
  virtual bool isDeviceBlacklisted(int deviceId) const = 0;

  virtual boost::shared_ptr<entities::CDevice> getDevice(int deviceId, bool blacklistedIncluded) const = 0;
  /// Kept once read: the record is shared, and stays the same until the device changes.
  virtual boost::shared_ptr<const entities::CDevice> getDeviceInPlugin(int pluginId, const std::string& name,
                                                                       bool blacklistedIncluded) const = 0;

  virtual Devices getDevices(bool blacklistedIncluded) const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getDevicesAsJson(bool blacklistedIncluded) const = 0;
  virtual Devices getDevices(int pluginId, bool blacklistedIncluded) const = 0;
  /// The same list as the JSON array of the records.
  virtual JsonPages getDevicesAsJson(int pluginId, bool blacklistedIncluded) const = 0;
  /// Blacklisted ones too.
  virtual Devices getDevices(const std::set<int>& deviceIds) const = 0;
  /// The plugin of each of these devices that is not on the blacklist, by the device's id, in the order of the ids,
  /// without the rest of the rows. The ids come in any order, and may come again.
  virtual std::vector<std::pair<int, int>> getPluginIdsOfDevices(std::vector<int> deviceIds) const = 0;
  virtual Devices getDevicesByName(const std::vector<std::string>& names, bool blacklistedIncluded) const = 0;
  virtual std::vector<std::string> getDevicesNames(int pluginId, bool blacklistedIncluded) const = 0;

  /// These leave blacklisted devices out; the searches by a keyword answer the JSON array of the records, in the order
  /// of their ids. Of the access modes only GetSet narrows the search, and of the history depths only NoHistory.
  virtual Devices getDevicesByFriendlyName(const std::string& friendlyName) const = 0;
  virtual JsonPages getDevicesWithCapacity(const std::string& capacityName,
                                           const EKeywordAccessMode& accessMode) const = 0;
  virtual JsonPages getDevicesWithCapacityType(const EKeywordAccessMode& accessMode,
                                               const EKeywordDataType& dataType) const = 0;
  virtual JsonPages getDevicesWithKeywordAccessMode(const EKeywordAccessMode& accessMode) const = 0;
  virtual JsonPages getDevicesWithKeywordHistoryDepth(const EHistoryDepth& historyDepth) const = 0;
  /// The devices of the keywords that match, blacklisted ones too, as the JSON array of the records in the order of
  /// their ids.
  virtual JsonPages getDevicesWithKeywords(const KeywordCriteria& criteria) const = 0;
  /// The other devices of the same type and plugin instance.
  virtual Devices getCompatibleForMergeDevice(int refDeviceId) const = 0;

  /// Throws CEmptyResult if the instance has a device of this name. An empty friendly name becomes the name.
  virtual boost::shared_ptr<entities::CDevice> createDevice(int pluginId, const std::string& name,
                                                            const std::string& friendlyName, const std::string& type,
                                                            const std::string& model,
                                                            const shared::CDataContainer& details) = 0;

  /// An empty friendly name changes nothing; an empty name throws.
  virtual void updateDeviceFriendlyName(int deviceId, const std::string& newFriendlyName) = 0;
  virtual void updateDeviceName(int deviceId, const std::string& newName) = 0;
  virtual void updateDeviceConfiguration(int deviceId, const shared::CDataContainer& configuration) = 0;
  virtual void updateDeviceDetails(int deviceId, const shared::CDataContainer& details) = 0;
  virtual void updateDeviceModel(int deviceId, const std::string& model) = 0;
  virtual void updateDeviceType(int deviceId, const std::string& type) = 0;
  virtual void updateDeviceBlacklistState(int deviceId, bool blacklist) = 0;

  /// The device's keywords go with it. By name, a blacklisted device is not found.
  virtual void removeDevice(int deviceId) = 0;
  virtual void removeDevice(int pluginId, const std::string& deviceName) = 0;
  virtual void removeAllDeviceForPlugin(int pluginId) = 0;
};

}  // namespace database
