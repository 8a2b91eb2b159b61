/*
 * Merges what is installed with what the update site offers into one tree of available versions,
 * and looks up download hashes in such a tree. CBuilder filters each offer into a Releases map,
 * which the free functions then split into older and newer and turn into containers. The hash
 * search relies on the layout that add writes, with "md5Hash" beside "downloadUrl", so the two
 * must change together.
 */
#include "server/update/UpdateData.h"

#include <algorithm>

#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

using shared::CDataContainer;
using shared::exception::describe;
using shared::versioning::CVersion;

namespace update {
namespace {

// Package names and version texts may hold dots, so they are never part of a path.
constexpr char kWholeName = CDataContainer::kWholeName;

/// A version that the site offers and this server accepts.
struct Release {
  // Used for every comparison of rank, while the map's key is only text.
  CVersion version;
  CDataContainer download;
  // Kept whole because buildNew reads the icon from the newest release's entry.
  CDataContainer entry;
};

/// By the version's text as the site wrote it, in the order in which they are listed.
using Releases = std::map<std::string, Release, std::greater<>>;

void copyIfPresent(const char* key, const CDataContainer& from, CDataContainer& to) {
  if (from.containsValue(key))
    to.set(key, from.get<std::string>(key));
}

void logIgnored(const std::string& subject, const std::exception& exception) {
  VIRELO_LOG(warning) << "Invalid " << subject << ", will be ignored";
  VIRELO_LOG(debug) << "exception : " << describe(exception);
}

/// Of versions that rank alike, the first listed.
const Releases::value_type& newestOf(const Releases& releases) {
  // The map must not be empty, since the result is dereferenced; callers test that first. Taking
  // the map's first element would be wrong: as text "2.9.0" sorts ahead of "2.10.0", though 2.10.0
  // is the newer version.
  return *std::max_element(releases.begin(), releases.end(), [](const auto& left, const auto& right) {
    return left.second.version < right.second.version;
  });
}

CDataContainer listDownloads(const Releases& releases) {
  CDataContainer list;
  for (const auto& [text, release] : releases)
    list.set(text, release.download, kWholeName);
  return list;
}

void listWithNewest(CDataContainer& versions, const char* key, const Releases& releases) {
  versions.set(key, listDownloads(releases));
  // Wraps the newest release in a map of one, so that "newest" has the same form as the full list.
  versions.set("newest", listDownloads({newestOf(releases)}));
}

CDataContainer buildAvailableVersions(const Releases& releases) {
  CDataContainer versions;
  listWithNewest(versions, "versions", releases);
  return versions;
}

// With 2.0.0 installed and 1.9.0, 2.0.0 and 2.1.0 offered, "older" lists 1.9.0 and "newer" lists
// 2.1.0, also as its newest. A release that ranks equal to the installed one goes into neither.
// Empty groups are left out, so readers must test that they exist.
CDataContainer buildInstalledVersions(const CVersion& installed, const Releases& releases) {
  Releases older;
  Releases newer;
  for (const auto& release : releases) {
    if (release.second.version < installed)
      older.insert(release);
    else if (release.second.version > installed)
      newer.insert(release);
  }
  CDataContainer versions;
  versions.set("installed", installed.toString());
  if (!older.empty())
    versions.set("older", listDownloads(older));
  if (!newer.empty())
    listWithNewest(versions, "newer", newer);
  return versions;
}

// Holds the inventory by reference, so the inventory must outlive the builder.
class CBuilder {
public:
  CBuilder(const Inventory& inventory, bool includePrereleases)
      : m_inventory(inventory), m_includePrereleases(includePrereleases) {}

  CDataContainer buildServer() const {
    CDataContainer item;
    copyIfPresent("changelogUrl", m_inventory.serverOffer, item);
    auto versions = buildInstalledVersions(m_inventory.serverVersion, readServerReleases());
    // Happens in developer mode only, because readServerReleases otherwise drops whatever isn't
    // newer than the server.
    if (versions.exists("older")) {
      VIRELO_LOG(warning) << "Previous Virelo versions are available because you are in developer mode : "
                             "Install a previous version at your own risk, "
                             "downgraded version may be unable to load your current database";
    }
    item.set("versions", std::move(versions));
    return item;
  }

  CDataContainer buildUpdateable(const PackageInventory& kind) const {
    CDataContainer items;
    for (const auto& [name, package] : kind.installed) {
      // Built-in packages are left out, and in developer mode also those whose name starts with
      // "dev-".
      if (kind.builtIn.count(name) != 0 || (m_inventory.developerMode && shared::startsWith(name, "dev-")))
        continue;
      CDataContainer item;
      item.set("iconUrl", package.iconUrl);
      // Stays empty when the site doesn't offer the package, which is then still listed with its
      // installed version alone.
      Releases releases;
      if (kind.offered.exists(name, kWholeName)) {
        const auto offer = kind.offered.get<CDataContainer>(name, kWholeName);
        copyIfPresent("changelogUrl", offer, item);
        releases = readPackageReleases(name, offer);
      }
      item.set("versions", buildInstalledVersions(package.version, releases));
      items.set(name, std::move(item), kWholeName);
    }
    return items;
  }

  CDataContainer buildNew(const PackageInventory& kind) const {
    CDataContainer items;
    for (const auto& name : kind.offered.getKeys()) {
      // Installed packages belong to buildUpdateable. A name that isn't plain is not offered,
      // since IUpdateManager starts no task for one.
      if (kind.installed.count(name) != 0 || !shared::isPlainName(name))
        continue;
      // The try is inside the loop, so a malformed package costs only itself and the others are
      // still listed.
      try {
        const auto offer = kind.offered.get<CDataContainer>(name, kWholeName);
        const auto releases = readPackageReleases(name, offer);
        // No release passed the filters, so there is nothing to install, and newestOf below needs
        // at least one.
        if (releases.empty())
          continue;
        CDataContainer item;
        item.set("iconUrl", newestOf(releases).second.entry.get<std::string>(kind.iconKey));
        copyIfPresent("changelogUrl", offer, item);
        item.set("versions", buildAvailableVersions(releases));
        items.set(name, std::move(item), kWholeName);
      } catch (const std::exception& exception) {
        logIgnored("remote package for " + name, exception);
      }
    }
    return items;
  }

private:
  bool isOfWantedMaturity(const CVersion& version) const {
    return m_includePrereleases || version.getPrerelease().empty();
  }

  // An entry without dependencies suits any server; otherwise a server at exactly the minimum
  // version is enough.
  bool checkDependencies(const CDataContainer& entry) const {
    return !entry.containsChild("dependencies") ||
           m_inventory.serverVersion >= CVersion(entry.get<std::string>("dependencies.virelo.minimumVersion"));
  }

  static void add(Releases& releases, const CDataContainer& entry, bool needsHash) {
    CDataContainer download;
    download.set("downloadUrl", entry.get<std::string>("downloadUrl"));
    // For the server the hash is read unconditionally; for packages it is copied only when the
    // site gives one.
    if (needsHash || entry.containsValue("md5Hash"))
      download.set("md5Hash", entry.get<std::string>("md5Hash"));
    // A later entry with the same version text replaces the earlier one.
    releases[entry.get<std::string>("version")] = {CVersion(entry), std::move(download), entry};
  }

  Releases readServerReleases() const {
    Releases releases;
    for (const auto& entry : m_inventory.serverOffer.get<std::vector<CDataContainer>>("versions")) {
      // Guards each entry separately, so the list is read to its end even when one entry is bad.
      try {
        const CVersion version(entry);
        // Outside developer mode only versions above the running one pass; in it, older and equal
        // ones do too.
        if (isOfWantedMaturity(version) && (m_inventory.developerMode || version > m_inventory.serverVersion))
          add(releases, entry, /*needsHash*/ true);
      } catch (const std::exception& exception) {
        VIRELO_LOG(warning) << "Invalid remote package for Virelo, will be ignored. " << describe(exception);
        entry.printToLog(shared::CLog::logStream()->debug());
      }
    }
    return releases;
  }

  /// Unlike the server's list, a package's is not read beyond its first bad entry.
  Releases readPackageReleases(const std::string& name, const CDataContainer& offer) const {
    Releases releases;
    // The guard encloses the whole loop, but releases already added are kept: if the second of
    // three entries is bad, only the first can be returned.
    try {
      for (const auto& entry : offer.get<std::vector<CDataContainer>>("versions")) {
        if (isOfWantedMaturity(CVersion(entry)) && checkDependencies(entry))
          add(releases, entry, /*needsHash*/ false);
      }
    } catch (const std::exception& exception) {
      logIgnored("remote package for " + name, exception);
    }
    return releases;
  }

  const Inventory& m_inventory;
  const bool m_includePrereleases;
};

// Searches depth first and returns the first hash that isn't empty. An empty result means not
// found, so a matching node without a hash doesn't stop the search among its siblings.
std::string findHashBelow(const CDataContainer& node, const std::string& downloadUrl) {
  if (node.containsValue("downloadUrl") && node.get<std::string>("downloadUrl") == downloadUrl)
    return node.getWithDefault<std::string>("md5Hash", {});
  for (const auto& name : node.getKeys()) {
    // Plain values have nothing below them to search.
    if (!node.containsChild(name, kWholeName))
      continue;
    if (auto hash = findHashBelow(node.get<CDataContainer>(name, kWholeName), downloadUrl); !hash.empty())
      return hash;
  }
  return {};
}

}  // namespace

CDataContainer buildUpdateData(const Inventory& inventory, bool includePrereleases) {
  const CBuilder builder(inventory, includePrereleases);
  CDataContainer data;
  data.set(kServerMember, builder.buildServer());
  for (const auto& kind : inventory.packages) {
    // The dot makes a path, so "updateable" and "new" become children of the kind's member, where
    // findMd5Hash reaches both.
    data.set(kind.member + ".updateable", builder.buildUpdateable(kind));
    data.set(kind.member + ".new", builder.buildNew(kind));
  }
  return data;
}

// Searches below one member only, so a URL offered for another kind isn't found. A missing member
// gives an empty hash. Data built without prereleases doesn't hold their URLs either.
std::string findMd5Hash(const CDataContainer& updateData, const std::string& member, const std::string& downloadUrl) {
  return findHashBelow(updateData.getWithDefault(member, CDataContainer()), downloadUrl);
}

}  // namespace update
