#pragma once

#include <map>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace support {

/// A new empty folder, removed with all that it holds.
class CTempFolder {
public:
  CTempFolder();
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const boost::filesystem::path& path() const { return m_path; }
  boost::filesystem::path operator/(const boost::filesystem::path& name) const { return m_path / name; }

private:
  boost::filesystem::path m_path;
};

/// Stands in for the system's temporary folder while it lives, which shows what the code under test leaves there.
class CSystemTempFolder : public CTempFolder {
public:
  CSystemTempFolder();
  ~CSystemTempFolder();

private:
  std::optional<std::string> m_previous;
};

/// Makes the folders above the file as needed.
void writeFile(const boost::filesystem::path& file, const std::string& content);
std::string readFile(const boost::filesystem::path& file);

/// The contents of the files below a folder by their relative paths, and its empty subfolders as "path/".
using Tree = std::map<std::string, std::string>;
Tree readTree(const boost::filesystem::path& folder);

}  // namespace support
