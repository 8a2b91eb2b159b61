#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/database/entities/Entities.h"
#include "shared/plugin/vPluginApi/historization/Enums.h"

namespace dataAccessLayer {

/// Devices with all that hangs on them: each change is one transaction, and where said is announced as a change of a
/// database::entities::CDevice after the commit. Any thread may call. Reads and failures are IDeviceRequester's; a read
/// that takes no flag leaves blacklisted devices out, though they exist.
class IDeviceManager {
public:
  using Devices = std::vector<boost::shared_ptr<database::entities::CDevice>>;
  using EDeviceState = shared::plugin::vPluginApi::historization::EDeviceState;
  using EKeywordAccessMode = shared::plugin::vPluginApi::EKeywordAccessMode;
  using EKeywordDataType = shared::plugin::vPluginApi::EKeywordDataType;

  virtual ~IDeviceManager() = default;

  virtual bool deviceExists(int deviceId) const = 0;
  virtual bool deviceExists(int pluginId, const std::string& deviceName) const = 0;
  virtual boost::shared_ptr<database::entities::CDevice> getDevice(int deviceId) const = 0;
  /// Kept once read, as IDeviceRequester::getDeviceInPlugin.
  virtual boost::shared_ptr<const database::entities::CDevice> getDeviceInPlugin(int pluginId, const std::string& name,
                                                                                 bool blacklistedIncluded) const = 0;
  virtual Devices getDevices() const = 0;
  virtual Devices getDevicesByName(const std::vector<std::string>& names, bool blacklistedIncluded) const = 0;
  virtual std::vector<std::string> getDevicesNames(int pluginId) const = 0;

  /// Announces Create.
  virtual boost::shared_ptr<database::entities::CDevice> createDevice(int pluginId, const std::string& name,
                                                                      const std::string& friendlyName,
                                                                      const std::string& type, const std::string& model,
                                                                      const shared::CDataContainer& details) = 0;

  virtual void updateDeviceFriendlyName(int deviceId, const std::string& newFriendlyName) = 0;
  virtual void updateDeviceDetails(int deviceId, const shared::CDataContainer& details) = 0;
  virtual void updateDeviceModel(int deviceId, const std::string& model) = 0;
  virtual void updateDeviceType(int deviceId, const std::string& type) = 0;
  /// Announces Update. For a blacklisted device it stores the configuration, but then throws as getDevice does.
  virtual void updateDeviceConfiguration(int deviceId, const shared::CDataContainer& configuration) = 0;
  /// The keywords follow their device. Blacklisting deletes their history, and announces Blacklist.
  virtual void updateDeviceBlacklistState(int deviceId, bool blacklist) = 0;

  /// Stores the state and the data, unannounced, in the keywords "deviceState" and "deviceStateMessage", which are
  /// added as needed. The message id is not stored.
  virtual void createDeviceStateKeywords(int deviceId, const EDeviceState& state, const std::string& customMessageId,
                                         const shared::CDataContainer& data) = 0;

  /// The keywords and their history go too. Announces Delete for each keyword, then for the device.
  virtual void removeDevice(int deviceId) = 0;
  virtual void removeDevice(int pluginId, const std::string& deviceName) = 0;
  /// Blacklisted ones too.
  virtual void removeAllDeviceForPlugin(int pluginId) = 0;

  /// Deletes the history of the device's keywords.
  virtual void cleanupDevice(int deviceId) = 0;

  /// A keyword of the source whose history goes on in a keyword of the target.
  struct KeywordCorrespondence {
    int from;
    int to;
  };
  /// The target takes the source's name, under which its plugin goes on reporting, and the history of each
  /// correspondence, whose later last value the target's keyword keeps; the rest of the source's history goes with it,
  /// unannounced. Both devices' keywords are locked meanwhile. Throws CInvalidParameter for a device or a keyword
  /// merged with itself or a keyword not of the target, and as getDevice for a source that is blacklisted or gone; then
  /// nothing is changed.
  virtual void mergeDevices(int sourceId, int targetId, const std::vector<KeywordCorrespondence>& correspondences) = 0;
};

}  // namespace dataAccessLayer
