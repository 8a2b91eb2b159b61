#pragma once

#include <map>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "shared/versioning/Version.h"

namespace update::worker {

/// What the package.json of a widget says.
class CWidgetInformation {
public:
  /// Throws std::runtime_error when the file can't be read, or lacks the type or a version.
  explicit CWidgetInformation(const boost::filesystem::path& folder);

  const std::string& getType() const { return m_type; }
  const shared::versioning::CVersion& getVersion() const { return m_version; }
  const boost::filesystem::path& getPath() const { return m_path; }

private:
  boost::filesystem::path m_path;
  std::string m_type;
  shared::versioning::CVersion m_version;
};

/// By type. An entry that is no widget is logged and left out; a missing folder holds none.
std::map<std::string, boost::shared_ptr<const CWidgetInformation>> readInstalledWidgets(
    const boost::filesystem::path& widgetsFolder);

}  // namespace update::worker
