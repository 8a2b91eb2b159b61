#pragma once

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

/// Makes the folders above the file as needed.
void writeFile(const boost::filesystem::path& file, const std::string& content);
std::string readFile(const boost::filesystem::path& file);

}  // namespace support
