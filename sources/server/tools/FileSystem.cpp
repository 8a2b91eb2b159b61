/*
 * Copies trees, creates private temporary folders and flushes files to the disk. The copy recurses
 * through copyEntry and copyEntries, which turn the failure of one entry into a logged false and
 * go on with the next. Flushing works the other way: the first real error throws.
 */
#include "server/tools/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <boost/filesystem/operations.hpp>

#include "shared/Log.h"

namespace fs = boost::filesystem;

namespace tools {
namespace {

// Returns false so that callers can log and give the result in one expression.
bool fail(const std::string& reason) {
  VIRELO_LOG(error) << "[CFileSystem::copyDir] : " << reason;
  return false;
}

bool createDestination(const fs::path& source, const fs::path& destination) {
  try {
    if (!fs::is_directory(source))
      return fail("Source directory " + source.string() + " does not exist or is not a directory.");
    if (fs::exists(destination))
      return fail("Destination directory " + destination.string() + " already exists.");
    // Creates one level only, so the parent must exist. False without an exception means that
    // something took the name since the test above.
    return fs::create_directory(destination) || fail("Unable to create destination directory" + destination.string());
  } catch (const fs::filesystem_error& error) {
    return fail(error.what());
  }
}

// Not Boost's copy_file: in 1.74 that fails between file systems.
void copyFile(const fs::path& source, const fs::path& destination) {
  std::filesystem::copy_file(source.string(), destination.string());
}

bool hasVanished(const fs::path& entry) {
  boost::system::error_code ignored;
  // Looks at the entry itself, not at a link's target: a link that points nowhere has not vanished
  // and counts as a failure.
  return fs::symlink_status(entry, ignored).type() == fs::file_not_found;
}

bool copyEntries(const fs::path& source, const fs::path& destination);

bool copyEntry(const fs::path& source, const fs::path& destination) {
  try {
    const auto status = fs::status(source);
    if (fs::is_directory(status)) {
      fs::create_directory(destination);
      return copyEntries(source, destination);
    }
    if (!fs::is_other(status))  // a socket or a pipe has no content to keep
      copyFile(source, destination);
    // Skipped sockets and pipes count as copied, so they don't make the result incomplete.
    return true;
  } catch (const std::runtime_error& error) {
    // Both Boost's and the standard library's filesystem errors derive from runtime_error, and
    // either can arrive here. A subfolder that can't be listed ends here too, whereas for the top
    // folder the exception leaves copyDir.
    return hasVanished(source) || fail(error.what());
  }
}

bool copyEntries(const fs::path& source, const fs::path& destination) {
  // Combined with &= rather than &&, which would skip the remaining entries after the first
  // failure.
  bool complete = true;
  for (const auto& entry : fs::directory_iterator(source))
    complete &= copyEntry(entry.path(), destination / entry.path().filename());
  return complete;
}

}  // namespace

fs::path CFileSystem::getTemporaryFolder() {
  const auto folder = fs::temp_directory_path() / fs::unique_path("%%%%-%%%%-%%%%-%%%%");
  // The mode is set at creation, so the folder is never open to others, and mkdir fails on a name
  // that exists instead of adopting it.
  if (::mkdir(folder.c_str(), S_IRWXU) != 0)
    throw fs::filesystem_error("mkdir", folder, {errno, boost::system::system_category()});
  return folder;
}

bool CFileSystem::copyDir(const fs::path& source, const fs::path& destination) {
  return createDestination(source, destination) && copyEntries(source, destination);
}

void CFileSystem::flushToDisk(const fs::path& path) {
  // Links are not followed, and are skipped like other special entries. A folder is flushed after
  // its content.
  const auto status = fs::symlink_status(path);
  if (fs::is_directory(status)) {
    for (const auto& entry : fs::directory_iterator(path))
      flushToDisk(entry.path());
  } else if (!fs::is_regular_file(status)) {
    return;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Keeps errno before close can overwrite it.
  const int error = descriptor < 0 || ::fsync(descriptor) != 0 ? errno : 0;
  if (descriptor >= 0)
    ::close(descriptor);
  if (error != 0 && error != EINVAL)  // which is how a file system says that it has nothing to flush
    throw fs::filesystem_error("fsync", path, {error, boost::system::system_category()});
}

}  // namespace tools
