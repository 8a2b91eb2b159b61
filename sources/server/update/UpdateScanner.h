#pragma once

#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/DataContainer.h"

class IPathProvider;

namespace automation::interpreter {
class IManager;
}
namespace pluginSystem {
class CManager;
}

namespace update {

struct Inventory;

/// Compares what is installed with what the update site offers, and keeps the last result. Any thread may call.
class CUpdateScanner {
public:
  CUpdateScanner(boost::shared_ptr<pluginSystem::CManager> pluginManager,
                 boost::shared_ptr<automation::interpreter::IManager> interpreterManager, bool developerMode,
                 boost::shared_ptr<const IPathProvider> pathProvider);

  /// Whether the result without pre-releases has changed. A failure is logged and thrown, and leaves the last result.
  bool checkForUpdates();

  shared::CDataContainer getUpdates(bool includePrereleases) const;

private:
  Inventory takeInventory() const;

  const boost::shared_ptr<pluginSystem::CManager> m_pluginManager;
  const boost::shared_ptr<automation::interpreter::IManager> m_interpreterManager;
  const bool m_developerMode;
  const boost::shared_ptr<const IPathProvider> m_pathProvider;

  mutable std::mutex m_mutex;  // guards both results
  shared::CDataContainer m_withPrereleases;
  shared::CDataContainer m_releasesOnly;
};

}  // namespace update
