#pragma once

#include "server/pluginSystem/IRequestTarget.h"
#include "shared/plugin/information/IInformation.h"

namespace database::entities {
struct CPlugin;
}

namespace pluginSystem {

/// A plugin instance that has been started. It reports its end to its state handler, once.
class IInstance : public IRequestTarget {
public:
  /// Does not wait for the end. Throws CPluginException when the plugin does not take the request.
  virtual void requestStop() = 0;
  /// Returns once the end has been reported.
  virtual void kill() = 0;

  virtual void updateConfiguration(const shared::CDataContainer& configuration) = 0;

  /// Stores again the state of its start if it could not be stored, as on a disk below its floor of free room.
  virtual void recordStateAgain() = 0;

  /// The row as it was at the start.
  virtual boost::shared_ptr<const database::entities::CPlugin> aboutPlugin() const = 0;
  virtual boost::shared_ptr<const shared::plugin::information::IInformation> about() const = 0;
};

}  // namespace pluginSystem
