#pragma once

#include "shared/plugin/information/IInformation.h"
#include "shared/versioning/Version.h"

namespace pluginSystem {

/// The package.json of a plugin, read and checked once.
class CInformation : public shared::plugin::information::IInformation {
public:
  /// Throws CInvalidParameter for a description that can't be read or lacks something, and CInvalidPluginException when
  /// the folder is not named after the type. A plugin for another platform is no failure.
  explicit CInformation(const boost::filesystem::path& folder);

  const std::string& getType() const override { return m_type; }
  const shared::versioning::CVersion& getVersion() const override { return m_version; }
  const std::string& getAuthor() const override { return m_author; }
  const std::string& getUrl() const override { return m_url; }
  std::string getIdentity() const override;
  std::string toString() const override;
  bool isSupportedOnThisPlatform() const override { return m_isSupported; }
  bool getSupportManuallyDeviceCreation() const override { return m_supportsManualCreation; }
  bool getSupportDeviceRemovedNotification() const override { return m_supportsRemovalNotice; }
  boost::shared_ptr<const shared::CDataContainer> getPackage() const override { return m_package; }
  const boost::filesystem::path& getPath() const override { return m_path; }

protected:
  CInformation(shared::CDataContainer package, boost::filesystem::path folder);

private:
  void readPackage();

  const boost::shared_ptr<const shared::CDataContainer> m_package;
  const boost::filesystem::path m_path;
  std::string m_type;
  shared::versioning::CVersion m_version;
  std::string m_author;
  std::string m_url;
  bool m_isSupported = true;
  bool m_supportsManualCreation = false;
  bool m_supportsRemovalNotice = false;
};

}  // namespace pluginSystem
