/*
 * Gathers the installed versions and the site's offers into one inventory, builds two results from
 * it, with and without pre-releases, and stores both under a lock. The slow part, which reads
 * packages and queries the site, runs without the lock, so getUpdates() can answer from the
 * previous result meanwhile. If one of the four site queries throws, the whole scan fails and
 * neither result is replaced.
 */
#include "server/update/UpdateScanner.h"

#include "server/IPathProvider.h"
#include "server/IRunningInformation.h"
#include "server/automation/interpreter/IManager.h"
#include "server/pluginSystem/Manager.h"
#include "server/update/UpdateData.h"
#include "server/update/UpdateSite.h"
#include "server/update/worker/WidgetInformation.h"
#include "shared/FileSystemExtension.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/information/IInformation.h"

namespace fs = boost::filesystem;

namespace update {
namespace {

fs::path iconIn(const fs::path& folder) {
  return folder / "icon.png";
}

// Works for differing information types, as long as the list yields pairs of a name and a pointer
// to something with getVersion() and getPath(). The picture's path is only composed, without a
// look at whether the file exists.
template <typename InformationByName, typename PictureIn>
auto listInstalled(const InformationByName& packages, const PictureIn& pictureIn) {
  std::map<std::string, InstalledPackage> installed;
  for (const auto& [name, information] : packages)
    installed[name] = {information->getVersion(), pictureIn(information->getPath()).string()};
  return installed;
}

}  // namespace

CUpdateScanner::CUpdateScanner(boost::shared_ptr<pluginSystem::CManager> pluginManager,
                               boost::shared_ptr<automation::interpreter::IManager> interpreterManager,
                               bool developerMode, boost::shared_ptr<const IPathProvider> pathProvider)
    : m_pluginManager(std::move(pluginManager)),
      m_interpreterManager(std::move(interpreterManager)),
      m_developerMode(developerMode),
      m_pathProvider(std::move(pathProvider)) {}

bool CUpdateScanner::checkForUpdates() {
  try {
    // Both results come from this one inventory, so they describe the same answers of the site.
    const auto inventory = takeInventory();
    VIRELO_LOG(debug) << "Build updates data (with prereleases)...";
    auto withPrereleases = buildUpdateData(inventory, true);
    VIRELO_LOG(debug) << "Build updates data (releases only)...";
    auto releasesOnly = buildUpdateData(inventory, false);

    const std::lock_guard lock(m_mutex);
    // Has to come before the moves, which overwrite the old result. Any difference in the
    // serialized text counts. If only a new pre-release appears, m_withPrereleases is replaced but
    // the method returns false.
    const bool hasChanged = releasesOnly.serialize() != m_releasesOnly.serialize();
    m_withPrereleases = std::move(withPrereleases);
    m_releasesOnly = std::move(releasesOnly);
    return hasChanged;
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << " Error scanning available versions (do you have a working Internet connection ?), "
                      << shared::exception::describe(exception);
    throw;
  }
}

// Until a scan has succeeded, both results are still default-constructed containers.
shared::CDataContainer CUpdateScanner::getUpdates(bool includePrereleases) const {
  const std::lock_guard lock(m_mutex);
  return includePrereleases ? m_withPrereleases : m_releasesOnly;
}

Inventory CUpdateScanner::takeInventory() const {
  // Widget pictures are given relative to the web server's folder, whereas iconIn() keeps the
  // package's own path.
  const auto previewIn = [this](const fs::path& folder) {
    return shared::CFileSystemExtension::makeRelative(m_pathProvider->webServerPath(), folder) / "preview.png";
  };

  VIRELO_LOG(debug) << "Read Virelo versions...";
  const auto running = shared::CServiceLocator::instance().get<IRunningInformation>();
  Inventory inventory{m_developerMode,
                      shared::versioning::CVersion(running->getSoftwareVersion()),
                      CUpdateSite::getAllVireloVersions(),
                      {}};

  VIRELO_LOG(debug) << "Read Plugins versions...";
  inventory.packages.push_back({kPluginsMember, "iconUrl", listInstalled(m_pluginManager->getPluginList(), iconIn),
                                CUpdateSite::getAllPluginVersions()});

  VIRELO_LOG(debug) << "Read Widgets versions...";
  // The widgets are read from their folder at each scan, whereas plugins and interpreters come
  // from their managers. Their entries also name the picture "previewUrl" instead of "iconUrl",
  // and the last element marks the one widget that is built in.
  inventory.packages.push_back({kWidgetsMember,
                                "previewUrl",
                                listInstalled(worker::readInstalledWidgets(m_pathProvider->widgetsPath()), previewIn),
                                CUpdateSite::getAllWidgetVersions(),
                                {"system-deactivated-widget"}});

  VIRELO_LOG(debug) << "Read ScriptInterpreters versions...";
  inventory.packages.push_back({kInterpretersMember, "iconUrl",
                                listInstalled(m_interpreterManager->getAvailableInterpretersInformation(), iconIn),
                                CUpdateSite::getAllScriptInterpreterVersions()});
  return inventory;
}

}  // namespace update
