#pragma once

#include <boost/filesystem/path.hpp>

namespace tools {

class CFileSystem {
public:
  /// A new empty folder in the system's temporary folder, for its owner's eyes only. The caller removes it.
  static boost::filesystem::path getTemporaryFolder();

  /// Copies a tree, following links, to a destination that must not exist. What can't be copied is logged and the rest
  /// is copied; true means that nothing is missing but what vanished meanwhile. Throws when the source can't be
  /// listed.
  static bool copyDir(const boost::filesystem::path& source, const boost::filesystem::path& destination);

  /// Returns once a file, or a folder with all that it holds, would survive a power cut. Throws filesystem_error.
  static void flushToDisk(const boost::filesystem::path& path);
};

}  // namespace tools
