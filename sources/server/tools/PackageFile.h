#pragma once

#include <boost/filesystem/path.hpp>

#include "server/tools/SupportedPlatformsChecker.h"
#include "shared/DataContainer.h"

namespace tools {

/// What the package.json files of plugins and script interpreters have in common. Failures are CDataContainer's.
class CPackageFile {
public:
  static shared::CDataContainer read(const boost::filesystem::path& packageFolder) {
    shared::CDataContainer package;
    package.deserializeFromFile((packageFolder / "package.json").string());
    return package;
  }

  template <typename T>
  static T optionalValue(const shared::CDataContainer& package, const char* key) {
    return package.containsValue(key) ? package.get<T>(key) : T();
  }

  /// A package that names no platforms supports all.
  static bool supportsThisPlatform(const shared::CDataContainer& package) {
    constexpr auto kKey = "supportedPlatforms";
    return !package.exists(kKey) || package.isNull(kKey) ||
           CSupportedPlatformsChecker::isSupported(package.get<shared::CDataContainer>(kKey));
  }
};

}  // namespace tools
