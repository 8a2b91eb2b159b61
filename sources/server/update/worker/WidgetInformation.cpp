#include "server/update/worker/WidgetInformation.h"

#include <boost/filesystem/operations.hpp>

#include "shared/DataContainer.h"
#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

using shared::exception::CInvalidParameter;

namespace update::worker {
namespace {

std::string readType(const shared::CDataContainer& package) {
  if (!package.containsValue("type") || package.get<std::string>("type").empty())
    throw CInvalidParameter("Error reading package.json : widget type not found");
  return package.get<std::string>("type");
}

shared::versioning::CVersion readVersion(const shared::CDataContainer& package) {
  try {
    return shared::versioning::CVersion(package);
  } catch (const std::exception&) {
    throw CInvalidParameter("Error reading package.json : widget version doesn't match expected SEMVER format (x.x.x)");
  }
}

}  // namespace

CWidgetInformation::CWidgetInformation(const fs::path& folder) : m_path(folder) {
  auto failure = folder.filename().string() + " : Error reading package.json : ";
  try {
    shared::CDataContainer package;
    package.deserializeFromFile((folder / "package.json").string());
    failure += "data not found : ";
    m_type = readType(package);
    m_version = readVersion(package);
  } catch (const std::exception& exception) {
    throw std::runtime_error(failure + exception.what());
  }
}

std::map<std::string, boost::shared_ptr<const CWidgetInformation>> readInstalledWidgets(const fs::path& widgetsFolder) {
  std::map<std::string, boost::shared_ptr<const CWidgetInformation>> widgets;
  if (!fs::exists(widgetsFolder))
    return widgets;
  for (const auto& entry : fs::directory_iterator(widgetsFolder)) {
    try {
      const auto widget = boost::make_shared<CWidgetInformation>(entry.path());
      widgets[widget->getType()] = widget;
    } catch (const std::exception& exception) {
      VIRELO_LOG(warning) << "Unknown widget in " << entry.path().string() << ", " << exception.what();
    }
  }
  return widgets;
}

}  // namespace update::worker
