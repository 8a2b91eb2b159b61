#include "server/task/TemporaryFolder.h"

#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include "shared/Log.h"

namespace fs = boost::filesystem;

namespace task {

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
  fs::remove_all(m_path, error);
  if (error)
    VIRELO_LOG(warning) << "Fail to remove " << m_path.string() << " : " << error.message();
}

}  // namespace task
