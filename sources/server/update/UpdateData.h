#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shared/DataContainer.h"
#include "shared/versioning/Version.h"

// The result of a scan: for the server and for each package, what the site offers beside what is installed.
namespace update {

// Its members.
constexpr auto kServerMember = "virelo";
constexpr auto kPluginsMember = "plugins";
constexpr auto kWidgetsMember = "widgets";
constexpr auto kInterpretersMember = "scriptInterpreters";

struct InstalledPackage {
  shared::versioning::CVersion version;
  std::string iconUrl;
};

/// What a scan has read about one kind of package.
struct PackageInventory {
  std::string member;
  /// Under which name the site's entries give their picture.
  std::string iconKey;
  std::map<std::string, InstalledPackage> installed;
  shared::CDataContainer offered;
  /// Parts of the system that are packages in form only, and so never "updateable".
  std::set<std::string> builtIn = {};
};

struct Inventory {
  bool developerMode = false;
  shared::versioning::CVersion serverVersion;
  shared::CDataContainer serverOffer;
  std::vector<PackageInventory> packages;
};

/// Logs and leaves out the site's entries that make no sense. Throws when the server's offer has no versions.
shared::CDataContainer buildUpdateData(const Inventory& inventory, bool includePrereleases);

/// The hash that the result lists beside the URL under one of its members; empty when there is none.
std::string findMd5Hash(const shared::CDataContainer& updateData, const std::string& member,
                        const std::string& downloadUrl);

}  // namespace update
