/*
 * Keeps plugin instances in the kPlugin table and reads them back as records, ids or pages of
 * JSON, the lists in id order. The table is built without a floor, so no write here is refused for
 * lack of room. Reading a single instance throws CEmptyResult when it is absent, and an update
 * writes the defined fields alone.
 */
#include "server/database/IPluginRequester.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using tables::kPlugin;

class CPluginRequester : public IPluginRequester {
public:
  explicit CPluginRequester(const Engine& engine) : m_plugins(engine, kPlugin) {}

  int addInstance(const entities::CPlugin& newPlugin) override {
    return m_plugins.insert({{kPlugin.displayName, newPlugin.displayName()},
                             {kPlugin.type, newPlugin.type()},
                             {kPlugin.configuration, newPlugin.configuration()},
                             {kPlugin.autoStart, newPlugin.autoStart()}});
  }

  boost::shared_ptr<entities::CPlugin> getInstance(int pluginId) const override {
    return m_plugins.get({{kPlugin.id, pluginId}}, "Plugin Id ", pluginId, " not found in database");
  }

  boost::shared_ptr<entities::CPlugin> getSystemInstance() const override {
    return m_plugins.get({{kPlugin.category, entities::EPluginCategory::kSystem}},
                         "System plugin not found in database");
  }

  std::vector<boost::shared_ptr<entities::CPlugin>> getInstances() const override {
    return m_plugins.list({}, kPlugin.id);
  }

  JsonPages getInstancesAsJson() const override { return m_plugins.listAsJsonPages({}, {}, kPlugin.id); }

  JsonPages getInstancesAsJson(const std::vector<std::string>& types, const std::vector<int>& ids) const override {
    // Both conditions must hold: the type is among the types and the id among the ids. The ids
    // take the Condition constructor for integer lists, the types the one for a plain value.
    return m_plugins.listAsJsonPages({}, {{kPlugin.type, "IN", types}, {kPlugin.id, "IN", ids}}, kPlugin.id);
  }

  std::vector<int> getInstanceIds() const override {
    // Selects the one column, so no record is built for a plugin.
    return m_plugins.readValues<int>(m_plugins.select({}, kPlugin.id)->orderBy(kPlugin.id));
  }

  void updateInstance(const entities::CPlugin& plugin) override {
    // Undefined fields keep their stored values. With none defined no statement runs, though
    // requireId() still throws on a missing id. If no row matches, the text is that of the first
    // defined field: with configuration and autoStart set, "Failed to update configuration".
    m_plugins.updateDefined({{kPlugin.displayName, plugin.displayName, "Failed to update name"},
                             {kPlugin.configuration, plugin.configuration, "Failed to update configuration"},
                             {kPlugin.autoStart, plugin.autoStart, "Failed to update enabled field"}},
                            {{kPlugin.id, requireId(plugin.id)}});
  }

  void removeInstance(int pluginId) override { requireChange(m_plugins.remove({{kPlugin.id, pluginId}})); }

  void disableAutoStartForAllPluginInstances(const std::string& pluginType) override {
    // The count is dropped: a type with no instance is not an error.
    m_plugins.update({{kPlugin.autoStart, false}}, {{kPlugin.type, pluginType}});
  }

private:
  const CEntityTable<entities::CPlugin> m_plugins;
};

}  // namespace

boost::shared_ptr<IPluginRequester> makePluginRequester(const Engine& engine) {
  return boost::make_shared<CPluginRequester>(engine);
}

}  // namespace database::common::requesters
