#include "server/pluginSystem/Information.h"

#include "server/pluginSystem/PluginException.h"
#include "server/tools/PackageFile.h"

namespace pluginSystem {

using shared::CDataContainer;
using shared::exception::CInvalidParameter;
using tools::CPackageFile;

namespace {

constexpr auto kReadError = "Error reading package.json : ";

CDataContainer readDescription(const boost::filesystem::path& folder) {
  try {
    return CPackageFile::read(folder);
  } catch (const std::exception& error) {
    throw CInvalidParameter(folder.stem().string() + " : " + kReadError + error.what());
  }
}

std::string requiredText(const CDataContainer& package, const std::string& key) {
  auto text = package.get<std::string>(key);
  if (text.empty())
    throw CInvalidParameter(kReadError + ("plugin " + key + " can not be empty"));
  return text;
}

shared::versioning::CVersion versionOf(const CDataContainer& package) {
  try {
    return shared::versioning::CVersion(package.get<std::string>("version"));
  } catch (const std::exception&) {
    throw CInvalidParameter(std::string(kReadError) + "plugin version doesn't match expected SEMVER format (x.x.x)");
  }
}

}  // namespace

CInformation::CInformation(const boost::filesystem::path& folder) : CInformation(readDescription(folder), folder) {
  const auto folderName = folder.filename().string();
  if (folderName != m_type)
    throw CInvalidPluginException(m_type,
                                  "The plugin folder '" + folderName + "' does not match plugin type '" + m_type + "'");
}

CInformation::CInformation(CDataContainer package, boost::filesystem::path folder)
    : m_package(boost::make_shared<CDataContainer>(std::move(package))), m_path(std::move(folder)) {
  try {
    readPackage();
  } catch (const std::exception& error) {
    throw CInvalidParameter(m_path.stem().string() + " : " + kReadError + "data not found : " + error.what());
  }
}

void CInformation::readPackage() {
  const auto& package = *m_package;
  m_type = requiredText(package, "type");
  m_version = versionOf(package);
  m_author = requiredText(package, "author");
  m_url = CPackageFile::optionalValue<std::string>(package, "url");
  m_isSupported = CPackageFile::supportsThisPlatform(package);
  m_supportsManualCreation = CPackageFile::optionalValue<bool>(package, "supportManuallyDeviceCreation");
  m_supportsRemovalNotice = CPackageFile::optionalValue<bool>(package, "supportDeviceRemovedNotification");
}

std::string CInformation::getIdentity() const {
  return m_type + " v" + m_version.toString();
}

std::string CInformation::toString() const {
  return getIdentity() + " by " + m_author + " (" + m_url + ")";
}

}  // namespace pluginSystem
