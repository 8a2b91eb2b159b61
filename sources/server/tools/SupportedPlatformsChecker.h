#pragma once

#include "shared/DataContainer.h"
#include "shared/versioning/Version.h"

namespace tools {

/// Reads the "supportedPlatforms" member of a package.json. Throws CInvalidParameter when that is malformed.
class CSupportedPlatformsChecker {
public:
  static bool isSupported(const shared::CDataContainer& supportedPlatforms);

  /// Whether the kernel is at least "from" or, only without that, at most "to".
  static bool isVersionInRange(const shared::CDataContainer& description);

  /// The first three numbers of the kernel's release, or of the given one.
  static shared::versioning::CVersion getOsVersion();
  static shared::versioning::CVersion getOsVersion(const std::string& release);
};

}  // namespace tools
