#pragma once

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

namespace pluginSystem {
class CManager;
}

namespace update::worker {

/// All that tells the kinds of package apart when they are installed, updated and removed.
struct PackageKind {
  /// Begins the names of the tasks and their message keys.
  std::string name;
  std::string scanMember;
  boost::filesystem::path folder;

  /// How the log speaks of such a package, in general and when its download has failed.
  std::string noun;
  std::string nounAfterFailedDownload;

  /// Where the download ends and the deployment begins.
  float deployProgression = 50;
  /// If not empty, the message of one more report at the end of an update.
  std::string updatedMessage;
  bool reportsEndOfRemoval = true;
  /// If set, tells the packages that come with the server, which are neither updated nor removed.
  std::function<bool(const std::string& package)> isBuiltIn;

  /// Whether the package is a program that the server runs. Only then are the functions below set; each fails by
  /// throwing. Its users are plugin instances or rules.
  bool isProgram = false;
  /// Checks the folder of a new version and makes it ready to run.
  std::function<void(const boost::filesystem::path& folder)> prepare;
  std::function<void()> refreshList;
  std::function<void(const std::string& package)> stopUsers;
  std::function<void(const std::string& package)> startUsers;
  std::function<void(const std::string& package)> releaseForRemoval;
};

PackageKind pluginKind(const boost::filesystem::path& folder,
                       const boost::shared_ptr<pluginSystem::CManager>& pluginManager);
PackageKind widgetKind(const boost::filesystem::path& folder);
/// Takes the rule manager from the service locator whenever it needs it.
PackageKind scriptInterpreterKind(const boost::filesystem::path& folder);

}  // namespace update::worker
