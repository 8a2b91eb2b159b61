#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "server/task/TemporaryFolder.h"

namespace update::worker {

/// Brings a package into the folder of its kind, as the subfolder that is named after its type. The new version is
/// built beside the installed one, which is not touched until swapIn. Every failure throws.
class CDeployment {
public:
  /// Unpacks the archive, whose package.json must declare a plain name as its type.
  CDeployment(const boost::filesystem::path& archive, const boost::filesystem::path& destination);

  const std::string& type() const { return m_type; }

  /// The new version until swapIn. It already has its final name.
  boost::filesystem::path stagedFolder() const;

  /// Completes the new version with the files that only the installed one has, and with the permissions of the others.
  void mergeInstalledFiles() const;

  /// When this throws, the installed version is still in its place.
  void swapIn();

  /// Undoes swapIn. Without this call, the old version is removed with this object.
  void putBack();

private:
  void exchangeVersions();

  task::CTemporaryFolder m_workFolder;
  const std::string m_type;
  const boost::filesystem::path m_installed;
  const bool m_hasOldVersion;
};

/// Deletes the work folders that a process ended in mid-deployment has left in the folder of a kind, but for one that
/// holds an installed version that could not be put back: that one stays, with a warning. Only for the start, while
/// no package task can run.
void removeUnfinishedDeployments(const boost::filesystem::path& destination);

}  // namespace update::worker
