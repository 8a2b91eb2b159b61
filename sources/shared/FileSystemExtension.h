#pragma once

#include <cstdint>

#include <boost/filesystem/path.hpp>

namespace shared {

class CFileSystemExtension {
public:
  /// In bytes, following links. Throws filesystem_error for an entry that is neither a folder nor a regular file.
  static std::uint64_t getDirectorySize(const boost::filesystem::path& folder, bool recursive = true);

  /// By the names alone, without asking the file system; empty for equal paths.
  static boost::filesystem::path makeRelative(const boost::filesystem::path& base,
                                              const boost::filesystem::path& target);
};

}  // namespace shared
