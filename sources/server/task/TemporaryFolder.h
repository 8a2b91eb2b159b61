#pragma once

#include <utility>

#include <boost/filesystem/path.hpp>

namespace task {

/// Removes a folder, with all that it holds, when it goes out of scope.
class CTemporaryFolder {
public:
  /// Takes charge of a folder that exists.
  explicit CTemporaryFolder(boost::filesystem::path folder) : m_path(std::move(folder)) {}

  /// Makes a new folder that only its owner can enter, named by the prefix and a random ending. Throws
  /// filesystem_error.
  static CTemporaryFolder create(const boost::filesystem::path& prefix);

  ~CTemporaryFolder();
  CTemporaryFolder(const CTemporaryFolder&) = delete;
  CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;

  const boost::filesystem::path& path() const { return m_path; }

  /// Leaves the folder in place after all.
  void keep() { m_isKept = true; }

private:
  const boost::filesystem::path m_path;
  bool m_isKept = false;
};

}  // namespace task
