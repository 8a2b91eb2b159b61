#include <algorithm>

#include "server/database/IDeviceRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/RowCache.h"
#include "server/database/common/requesters/Slices.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using shared::exception::CEmptyResult;
using tables::kDevice;
using tables::kKeyword;

Conditions visible(Conditions conditions, bool blacklistedIncluded = false) {
  if (!blacklistedIncluded)
    conditions.emplace_back(kDevice.blacklist, 0);
  return conditions;
}

Conditions named(int pluginId, const std::string& name) {
  return {{kDevice.pluginId, pluginId}, {kDevice.name, name}};
}

class CDeviceRequester : public IDeviceRequester {
public:
  CDeviceRequester(const Engine& engine, boost::shared_ptr<CRowCache> cache)
      : m_devices(engine, kDevice), m_keywords(engine, kKeyword), m_cache(std::move(cache)) {}

  bool deviceExists(int deviceId) const override { return m_devices.contains({{kDevice.id, deviceId}}); }

  bool deviceExists(int pluginId, const std::string& deviceName) const override {
    return m_devices.contains(named(pluginId, deviceName));
  }

  bool isDeviceBlacklisted(int deviceId) const override {
    return getDevice(deviceId, /*blacklistedIncluded*/ true)->blacklist();
  }

  boost::shared_ptr<entities::CDevice> getDevice(int deviceId, bool blacklistedIncluded) const override {
    return get(visible({{kDevice.id, deviceId}}, blacklistedIncluded), std::to_string(deviceId));
  }

  boost::shared_ptr<const entities::CDevice> getDeviceInPlugin(int pluginId, const std::string& name,
                                                               bool blacklistedIncluded) const override {
    auto device = m_cache->device(pluginId, name);
    if (!device) {
      const auto ticket = m_cache->ticket();
      device = get(named(pluginId, name), name);
      m_cache->keep(ticket, pluginId, name, device);
    }
    if (device->blacklist() && !blacklistedIncluded)
      throw CEmptyResult(shared::concat("Cannot retrieve Device Id=", name, " in database"));
    return device;
  }

  Devices getDevices(bool blacklistedIncluded) const override { return list(visible({}, blacklistedIncluded)); }

  JsonPages getDevicesAsJson(bool blacklistedIncluded) const override {
    return listAsJson(visible({}, blacklistedIncluded));
  }

  Devices getDevices(int pluginId, bool blacklistedIncluded) const override {
    return list(visible({{kDevice.pluginId, pluginId}}, blacklistedIncluded));
  }

  JsonPages getDevicesAsJson(int pluginId, bool blacklistedIncluded) const override {
    return listAsJson(visible({{kDevice.pluginId, pluginId}}, blacklistedIncluded));
  }

  Devices getDevices(const std::set<int>& deviceIds) const override {
    return list({{kDevice.id, "IN", std::vector<int>(deviceIds.begin(), deviceIds.end())}});
  }

  std::vector<std::pair<int, int>> getPluginIdsOfDevices(std::vector<int> deviceIds) const override {
    // Those of one device mostly come together.
    deviceIds.erase(std::unique(deviceIds.begin(), deviceIds.end()), deviceIds.end());
    std::sort(deviceIds.begin(), deviceIds.end());
    deviceIds.erase(std::unique(deviceIds.begin(), deviceIds.end()), deviceIds.end());
    std::vector<std::pair<int, int>> pluginIds;
    forEachSlice(deviceIds, m_devices.engine().idsPerStatement(), [&](const std::vector<int>& slice) {
      const auto query = m_devices.select(visible({{kDevice.id, "IN", slice}}), kDevice.id, kDevice.pluginId);
      for (const auto& row : m_devices.readTuples<int, int>(query->orderBy(kDevice.id)))
        pluginIds.emplace_back(row.get<0>(), row.get<1>());
    });
    return pluginIds;
  }

  Devices getDevicesByName(const std::vector<std::string>& names, bool blacklistedIncluded) const override {
    return list(visible({{kDevice.name, "IN", names}}, blacklistedIncluded));
  }

  std::vector<std::string> getDevicesNames(int pluginId, bool blacklistedIncluded) const override {
    const auto query = m_devices.select(visible({{kDevice.pluginId, pluginId}}, blacklistedIncluded), kDevice.name);
    return m_devices.readValues<std::string>(query->orderBy(kDevice.id));
  }

  Devices getDevicesByFriendlyName(const std::string& friendlyName) const override {
    return list(visible({{kDevice.friendlyName, friendlyName}}));
  }

  JsonPages getDevicesWithCapacity(const std::string& capacityName,
                                   const EKeywordAccessMode& accessMode) const override {
    return havingKeyword({{kKeyword.capacityName, capacityName}}, accessMode);
  }

  JsonPages getDevicesWithCapacityType(const EKeywordAccessMode& accessMode,
                                       const EKeywordDataType& dataType) const override {
    return havingKeyword({{kKeyword.type, dataType}}, accessMode);
  }

  JsonPages getDevicesWithKeywordAccessMode(const EKeywordAccessMode& accessMode) const override {
    return havingKeyword({}, accessMode);
  }

  JsonPages getDevicesWithKeywords(const KeywordCriteria& criteria) const override {
    return listAsJson({{kDevice.id, "IN", *m_keywords.select(keywordsMatching(criteria), kKeyword.deviceId)}});
  }

  JsonPages getDevicesWithKeywordHistoryDepth(const EHistoryDepth& historyDepth) const override {
    Conditions keyword;
    if (historyDepth != EHistoryDepth::kDefault)
      keyword.emplace_back(kKeyword.historyDepth, historyDepth);
    return havingKeyword(keyword, EKeywordAccessMode::kGet);
  }

  Devices getCompatibleForMergeDevice(int refDeviceId) const override {
    const auto reference = getDevice(refDeviceId, /*blacklistedIncluded*/ false);
    return list(visible({{kDevice.id, "<>", refDeviceId},
                         {kDevice.type, reference->type()},
                         {kDevice.pluginId, reference->pluginId()}}));
  }

  boost::shared_ptr<entities::CDevice> createDevice(int pluginId, const std::string& name,
                                                    const std::string& friendlyName, const std::string& type,
                                                    const std::string& model,
                                                    const shared::CDataContainer& details) override {
    return m_cache->change(m_devices.engine(), [&] {
      if (deviceExists(pluginId, name))
        throw CEmptyResult("The device already exists, cannot create it a new time");
      const int id = m_devices.insert({{kDevice.pluginId, pluginId},
                                       {kDevice.name, name},
                                       {kDevice.friendlyName, friendlyName.empty() ? name : friendlyName},
                                       {kDevice.type, type},
                                       {kDevice.model, model},
                                       {kDevice.details, details}});
      return getDevice(id, /*blacklistedIncluded*/ false);
    });
  }

  void updateDeviceFriendlyName(int deviceId, const std::string& newFriendlyName) override {
    if (newFriendlyName.empty())
      requireDevice(deviceId);
    else
      update(deviceId, kDevice.friendlyName, newFriendlyName);
  }

  void updateDeviceName(int deviceId, const std::string& newName) override {
    if (newName.empty()) {
      requireDevice(deviceId);
      throw CEmptyResult("Invalid name provided");
    }
    update(deviceId, kDevice.name, newName);
  }

  void updateDeviceConfiguration(int deviceId, const shared::CDataContainer& configuration) override {
    update(deviceId, kDevice.configuration, configuration);
  }

  void updateDeviceDetails(int deviceId, const shared::CDataContainer& details) override {
    update(deviceId, kDevice.details, details);
  }

  void updateDeviceModel(int deviceId, const std::string& model) override { update(deviceId, kDevice.model, model); }

  void updateDeviceType(int deviceId, const std::string& type) override { update(deviceId, kDevice.type, type); }

  void updateDeviceBlacklistState(int deviceId, bool blacklist) override {
    update(deviceId, kDevice.blacklist, blacklist);
  }

  void removeDevice(int deviceId) override {
    m_cache->change(m_devices.engine(), [&] {
      requireChange(m_devices.remove({{kDevice.id, deviceId}}));
      m_keywords.remove({{kKeyword.deviceId, deviceId}});
    });
  }

  void removeDevice(int pluginId, const std::string& deviceName) override {
    removeDevice(getDeviceInPlugin(pluginId, deviceName, /*blacklistedIncluded*/ false)->id());
  }

  void removeAllDeviceForPlugin(int pluginId) override {
    const Conditions ofPlugin{{kDevice.pluginId, pluginId}};
    m_cache->change(m_devices.engine(), [&] {
      m_keywords.remove({{kKeyword.deviceId, "IN", *m_devices.select(ofPlugin, kDevice.id)}});
      m_devices.remove(ofPlugin);
    });
  }

private:
  boost::shared_ptr<entities::CDevice> get(const Conditions& conditions, const std::string& label) const {
    return m_devices.get(conditions, "Cannot retrieve Device Id=", label, " in database");
  }

  Devices list(const Conditions& conditions) const { return m_devices.list(conditions, kDevice.id); }

  JsonPages listAsJson(Conditions conditions) const {
    return m_devices.listAsJsonPages({}, std::move(conditions), kDevice.id);
  }

  // Whoever asks for Get can use a GetSet keyword as well.
  JsonPages havingKeyword(Conditions keyword, const EKeywordAccessMode& accessMode) const {
    if (accessMode == EKeywordAccessMode::kGetSet)
      keyword.emplace_back(kKeyword.accessMode, accessMode);
    return listAsJson(visible({{kDevice.id, "IN", *m_keywords.select(keyword, kKeyword.deviceId)}}));
  }

  void requireDevice(int deviceId) const {
    if (!deviceExists(deviceId))
      throw CEmptyResult("The device does not exists");
  }

  void update(int deviceId, const CDatabaseColumn& column, const CSqlExpression& value) const {
    requireDevice(deviceId);
    m_cache->change(m_devices.engine(), [&] {
      if (m_devices.update({{column, value}}, {{kDevice.id, deviceId}}) < 1)
        throw CEmptyResult(shared::concat("Fail to update device ", column.getName()));
    });
  }

  const CEntityTable<entities::CDevice> m_devices;
  const CTable m_keywords;
  const boost::shared_ptr<CRowCache> m_cache;
};

}  // namespace

boost::shared_ptr<IDeviceRequester> makeDeviceRequester(const Engine& engine, boost::shared_ptr<CRowCache> cache) {
  return boost::make_shared<CDeviceRequester>(engine, std::move(cache));
}

}  // namespace database::common::requesters
