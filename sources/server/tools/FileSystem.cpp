#include "server/tools/FileSystem.h"

#include <sys/stat.h>

#include <filesystem>

#include <boost/filesystem/operations.hpp>

#include "shared/Log.h"

namespace fs = boost::filesystem;

namespace tools {
namespace {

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
    return fs::create_directory(destination) || fail("Unable to create destination directory" + destination.string());
  } catch (const fs::filesystem_error& error) {
    return fail(error.what());
  }
}

bool hasVanished(const fs::path& file) {
  boost::system::error_code ignored;
  return fs::symlink_status(file, ignored).type() == fs::file_not_found;
}

// Not Boost's copy_file: in 1.74 that fails between file systems.
bool copyFile(const fs::path& source, const fs::path& destination) {
  try {
    std::filesystem::copy_file(source.string(), destination.string());
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    return hasVanished(source) || fail(error.what());
  }
}

}  // namespace

fs::path CFileSystem::getTemporaryFolder() {
  const auto folder = fs::temp_directory_path() / fs::unique_path("%%%%-%%%%-%%%%-%%%%");
  if (::mkdir(folder.c_str(), S_IRWXU) != 0)
    throw fs::filesystem_error("mkdir", folder, {errno, boost::system::system_category()});
  return folder;
}

bool CFileSystem::copyDir(const fs::path& source, const fs::path& destination) {
  if (!createDestination(source, destination))
    return false;

  bool complete = true;
  for (const auto& entry : fs::directory_iterator(source)) {
    boost::system::error_code unreadable;  // then it is no folder, and copyFile says why
    const auto copy = fs::is_directory(entry.path(), unreadable) ? copyDir : copyFile;
    complete &= copy(entry.path(), destination / entry.path().filename());
  }
  return complete;
}

}  // namespace tools
