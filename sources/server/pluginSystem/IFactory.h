#pragma once

#include <functional>
#include <map>
#include <string>

#include "server/pluginSystem/IInstance.h"

namespace pluginSystem {

/// Knows how plugins are installed, and how a running instance is put together. Any thread may call.
class IFactory {
public:
  using PluginList = std::map<std::string, boost::shared_ptr<const shared::plugin::information::IInformation>>;

  virtual ~IFactory() = default;

  /// The valid plugins for this platform, by type. The others are logged.
  virtual PluginList findPlugins() const = 0;

  /// The instance is already started. `onEnded` is called at most once, on any thread, perhaps before this call returns
  /// or although it throws; it must not wait for the instance.
  virtual boost::shared_ptr<IInstance> createInstance(
      const boost::shared_ptr<const database::entities::CPlugin>& instanceData,
      std::function<void()> onEnded) const = 0;

  virtual boost::filesystem::path pluginLogFile(int instanceId) const = 0;
  virtual boost::filesystem::path pluginDataPath(int instanceId) const = 0;
};

}  // namespace pluginSystem
