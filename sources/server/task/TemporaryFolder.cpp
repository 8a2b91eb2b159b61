#include "server/task/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include "shared/Log.h"

namespace fs = boost::filesystem;

namespace task {
namespace {

constexpr off_t kBytesFreedAtOnce = off_t{32} << 20;

// The file system frees a removed file's blocks in one commit of its journal, and every sync on the disk waits for
// that commit, the database's too: a copy of a large database would keep each commit waiting for a few hundred ms.
// Shrunk a slice at a time, each slice synced on its own, the file gives its room back in short commits.
void shrinkInSlices(const fs::path& file) {
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0)
    return;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    for (auto size = status.st_size; size > kBytesFreedAtOnce;) {
      size -= kBytesFreedAtOnce;
      if (::ftruncate(descriptor, size) != 0 || ::fsync(descriptor) != 0)
        break;
    }
  }
  ::close(descriptor);
}

}  // namespace

CTemporaryFolder CTemporaryFolder::create(const fs::path& prefix) {
  auto name = prefix.string() + "-XXXXXX";
  if (!::mkdtemp(name.data()))
    throw fs::filesystem_error("mkdtemp", prefix, {errno, boost::system::system_category()});
  VIRELO_LOG(debug) << "Create " << name;
  return CTemporaryFolder(name);
}

CTemporaryFolder::~CTemporaryFolder() {
  if (m_isKept)
    return;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator entry(m_path, error), end; !error && entry != end; entry.increment(error)) {
    if (fs::is_regular_file(entry->symlink_status()))
      shrinkInSlices(entry->path());
  }
  error.clear();
  fs::remove_all(m_path, error);
  if (error)
    VIRELO_LOG(warning) << "Fail to remove " << m_path.string() << " : " << error.message();
}

}  // namespace task
