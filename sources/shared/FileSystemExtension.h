#pragma once

#include <cstdint>

#include <boost/filesystem/path.hpp>

namespace shared {

class CFileSystemExtension {
public:
  /// In bytes, following links. A socket, or a file that has just gone, counts for nothing. Throws filesystem_error for
  /// a folder that can't be listed.
  static std::uint64_t getDirectorySize(const boost::filesystem::path& folder, bool recursive = true);

  /// By the names alone, without asking the file system; empty for equal paths.
  static boost::filesystem::path makeRelative(const boost::filesystem::path& base,
                                              const boost::filesystem::path& target);
};

}  // namespace shared
