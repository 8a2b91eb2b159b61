#include "shared/FileSystemExtension.h"

#include <algorithm>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

namespace shared {

std::uint64_t CFileSystemExtension::getDirectorySize(const boost::filesystem::path& folder, bool recursive) {
  std::uint64_t size = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    boost::system::error_code hasNoSize;
    if (recursive && is_directory(entry.status(hasNoSize)))
      size += getDirectorySize(entry.path(), recursive);
    else if (const auto bytes = file_size(entry.path(), hasNoSize); !hasNoSize)
      size += bytes;
  }
  return size;
}

boost::filesystem::path CFileSystemExtension::makeRelative(const boost::filesystem::path& base,
                                                           const boost::filesystem::path& target) {
  auto [inBase, inTarget] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  boost::filesystem::path relative;
  for (; inBase != base.end(); ++inBase) {
    if (*inBase != ".")  // which is also how a trailing slash shows
      relative /= "..";
  }
  for (; inTarget != target.end(); ++inTarget)
    relative /= *inTarget;
  return relative;
}

}  // namespace shared
