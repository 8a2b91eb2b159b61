/*
 * Gives tests scratch folders, and reads and writes whole files. A folder gets a random name below
 * the system's temporary one and goes with its object; the derived class also points TMPDIR at it
 * for the whole process.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace support {

CTempFolder::CTempFolder() : m_path(fs::temp_directory_path() / fs::unique_path("virelo-test-%%%%%%%%%%%%")) {
  fs::create_directory(m_path);
}

CTempFolder::~CTempFolder() {
  // With an error code the removal doesn't throw, which a destructor must not do.
  boost::system::error_code ignored;
  fs::remove_all(m_path, ignored);
}

// The base has already made the folder by now, under the former TMPDIR.
CSystemTempFolder::CSystemTempFolder() {
  if (const char* previous = std::getenv("TMPDIR"))
    m_previous = previous;
  ::setenv("TMPDIR", path().c_str(), /*overwrite*/ 1);
}

// Runs before the base removes the folder, so TMPDIR is restored first. A variable that was unset
// is unset again, not left empty.
CSystemTempFolder::~CSystemTempFolder() {
  if (m_previous)
    ::setenv("TMPDIR", m_previous->c_str(), /*overwrite*/ 1);
  else
    ::unsetenv("TMPDIR");
}

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  // The flush brings a failed write to light before the stream is tested.
  if (!(std::ofstream(file.string(), std::ios::binary) << content << std::flush))
    throw std::runtime_error("Can't write " + file.string());
}

std::string readFile(const fs::path& file) {
  std::ifstream stream(file.string(), std::ios::binary);
  if (!stream)
    throw std::runtime_error("Can't read " + file.string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

Tree readTree(const boost::filesystem::path& folder) {
  Tree tree;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
    // A file b.txt in the subfolder a gets the key "a/b.txt"; a folder with contents has no entry
    // of its own.
    const auto name = entry.path().lexically_relative(folder).string();
    if (!is_directory(entry.status()))
      tree[name] = readFile(entry.path());
    else if (is_empty(entry.path()))
      tree[name + "/"] = "";
  }
  return tree;
}

}  // namespace support
