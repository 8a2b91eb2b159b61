/*
 * Unpacks a package archive into a work folder and puts it in place by renaming. The constructor
 * unpacks and stages the package, mergeInstalledFiles() can then carry over files of the installed
 * version, swapIn() trades the two, and putBack() undoes that. Merging must come before the swap,
 * since afterwards the staged folder holds the old version. The work folder lies inside the
 * destination, so the renames normally stay within one file system. What an interrupted run leaves
 * behind is cleared by removeUnfinishedDeployments().
 */
#include "server/update/worker/Deployment.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "server/tools/FileSystem.h"
#include "shared/DataContainer.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/compression/Extract.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

namespace update::worker {
namespace {

// The work folder has no package.json of its own, so nobody takes it for a package, even if a power cut leaves it.
constexpr auto kWorkFolderPrefix = ".deployment";
constexpr auto kUnpacked = "unpacked";
constexpr auto kStaged = "staged";
// Holds the installed version during a swap in several steps. If it is still there later,
// removeUnfinishedDeployments() keeps the work folder.
constexpr auto kAside = "aside";

template <typename Action>
auto logFailureAs(const char* label, const Action& action) {
  try {
    return action();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << label << shared::exception::describe(exception);
    throw;
  }
}

task::CTemporaryFolder createWorkFolder(const fs::path& destination) {
  fs::create_directories(destination);
  return task::CTemporaryFolder::create(destination / kWorkFolderPrefix);
}

std::string readType(const fs::path& description) {
  VIRELO_LOG(debug) << "Read " << description.string() << "...";
  shared::CDataContainer package;
  package.deserializeFromFile(description.string());
  auto type = package.get<std::string>("type");
  // The type becomes a folder name in the destination and in the work folder, so it is checked
  // before a path is built from it.
  if (!shared::isPlainName(type))
    throw shared::exception::CInvalidParameter(type);
  return type;
}

/// Returns the package's type.
std::string unpack(const fs::path& archive, const fs::path& folder) {
  VIRELO_LOG(debug) << "Unzip " << archive.string() << " to " << folder.string() << "...";
  logFailureAs("Cannot extract package :", [&] { shared::compression::CExtract().unpack(archive, folder); });
  return logFailureAs("Operation fail (read json):", [&] { return readType(folder / "package.json"); });
}

// Adds to the staged package what only the installed version has. Where both have a file, the
// content of the new package stays, but the permissions of the installed one are applied.
void mergeFolder(const fs::path& installed, const fs::path& staged) {
  for (const auto& entry : fs::directory_iterator(installed)) {
    // Does not follow links, so a link is copied as a link and never entered.
    const auto old = entry.symlink_status();
    const auto target = staged / entry.path().filename();
    if (!fs::exists(target)) {
      // Created empty; the recursive call below fills it.
      if (fs::is_directory(old))
        fs::create_directory(target);
      else if (fs::is_symlink(old))
        fs::copy_symlink(entry.path(), target);
      else if (fs::is_regular_file(old))
        std::filesystem::copy_file(entry.path().string(), target.string());
    }
    // Leaves out links, entries of a kind that is not copied, and names whose type has changed: if
    // "data" was a folder and is a file in the new package, the new file stays as it is.
    if (fs::is_symlink(old) || fs::symlink_status(target).type() != old.type())
      continue;
    if (fs::is_directory(old))
      mergeFolder(entry.path(), target);
    // Set after the recursion, because a folder without write permission could not be filled.
    fs::permissions(target, old.permissions());
  }
}

}  // namespace

// Each initializer uses earlier ones, so the class must declare the members in this order.
// m_hasOldVersion is fixed here, so that swapIn() and putBack() take the same branch although
// m_installed exists after the swap in both cases.
CDeployment::CDeployment(const fs::path& archive, const fs::path& destination)
    : m_workFolder(createWorkFolder(destination)),
      m_type(unpack(archive, m_workFolder.path() / kUnpacked)),
      m_installed(destination / m_type),
      m_hasOldVersion(fs::exists(m_installed)) {
  fs::create_directory(stagedFolder().parent_path());
  fs::rename(m_workFolder.path() / kUnpacked, stagedFolder());
}

fs::path CDeployment::stagedFolder() const {
  return m_workFolder.path() / kStaged / m_type;
}

void CDeployment::mergeInstalledFiles() const {
  if (m_hasOldVersion)
    logFailureAs("Operation fail :", [this] { mergeFolder(m_installed, stagedFolder()); });
}

void CDeployment::swapIn() {
  logFailureAs("Operation fail :", [this] {
    // The files must be on disk before they get the installed name, or a power cut could leave
    // that name with incomplete content.
    tools::CFileSystem::flushToDisk(stagedFolder());
    if (m_hasOldVersion)
      exchangeVersions();
    else
      fs::rename(stagedFolder(), m_installed);
  });
}

// Valid only after a successful swapIn(). Exchanging a second time restores the old version;
// without one, the new package just moves back to the staged folder.
void CDeployment::putBack() {
  try {
    if (m_hasOldVersion)
      exchangeVersions();
    else
      fs::rename(m_installed, stagedFolder());
  } catch (const fs::filesystem_error&) {
    // The work folder may now hold the only copy of the old version, so it must outlast this
    // object.
    m_workFolder.keep();
    throw;
  }
}

void removeUnfinishedDeployments(const fs::path& destination) {
  const auto prefix = std::string(kWorkFolderPrefix) + "-";
  // Collected first and removed afterwards, so that the folder does not change while it is being
  // listed. If the destination cannot be opened, the list stays empty.
  std::vector<fs::path> unfinished;
  boost::system::error_code error;
  for (fs::directory_iterator entry(destination, error), end; !error && entry != end; entry.increment(error)) {
    if (shared::startsWith(entry->path().filename().string(), prefix) && fs::is_directory(entry->symlink_status()))
      unfinished.push_back(entry->path());
  }

  for (const auto& folder : unfinished) {
    if (fs::exists(folder / kAside)) {
      VIRELO_LOG(warning) << folder.string() << " keeps an installed version that could not be put back";
      continue;
    }
    VIRELO_LOG(information) << "Remove the unfinished deployment " << folder.string();
    fs::remove_all(folder, error);
    // A folder that cannot be removed is logged, and the others still get their turn.
    if (error)
      VIRELO_LOG(warning) << "Fail to remove " << folder.string() << " : " << error.message();
  }
}

// Leaves the old version in the staged folder either way, which putBack() relies on.
// RENAME_EXCHANGE swaps both names atomically, so the installed name is never absent; the fallback
// has a short gap between its first two renames.
void CDeployment::exchangeVersions() {
  const auto staged = stagedFolder();
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, m_installed.c_str(), RENAME_EXCHANGE) == 0)
    return;

  // Not every file system can do it in one step.
  const auto aside = m_workFolder.path() / kAside;
  fs::rename(m_installed, aside);
  try {
    fs::rename(staged, m_installed);
  } catch (const fs::filesystem_error&) {
    boost::system::error_code error;
    // Uses an error code instead of throwing, so that the throw below still passes on the failure
    // of the rename that started this.
    fs::rename(aside, m_installed, error);
    if (error) {
      m_workFolder.keep();
      VIRELO_LOG(error) << m_installed.string() << " could not be put back, and is kept as " << aside.string();
    }
    throw;
  }
  fs::rename(aside, staged);
}

}  // namespace update::worker
