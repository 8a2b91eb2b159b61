/*
 * Describes an installed interpreter by the contents of its package.json and by its folder. The
 * constructor fills the members in, and the public methods after that only read, so threads can
 * share one object without a lock.
 */
#pragma once

#include "shared/script/vInterpreterApi/IInformation.h"
#include "shared/versioning/Version.h"

namespace automation::interpreter {

class CInformation : public shared::script::vInterpreterApi::IInformation {
public:
  /// Reads the folder's package.json; throws std::runtime_error or std::invalid_argument for a bad one.
  explicit CInformation(const boost::filesystem::path& folder);

  // This and the other getters that return references point into the object, so keep the object
  // alive while using the result.
  const std::string& getType() const override { return m_type; }
  const std::string& getName() const override { return m_name; }
  const std::string& getDescription() const override { return m_description; }
  const shared::versioning::CVersion& getVersion() const override { return m_version; }
  const std::string& getAuthor() const override { return m_author; }
  const std::string& getUrl() const override { return m_url; }
  const std::string& getCredits() const override { return m_credits; }
  bool isSupportedOnThisPlatform() const override { return m_isSupported; }
  boost::shared_ptr<const shared::CDataContainer> getPackage() const override { return m_package; }
  const boost::filesystem::path& getPath() const override { return m_path; }

private:
  // Lets a CException through; the constructor adds the type and converts it.
  void readMembers(const shared::CDataContainer& package);

  boost::filesystem::path m_path;
  // The folder's name; construction fails if an extension makes the two differ.
  std::string m_type;
  boost::shared_ptr<const shared::CDataContainer> m_package;
  std::string m_name;
  std::string m_description;
  shared::versioning::CVersion m_version;
  std::string m_author;
  std::string m_url;
  std::string m_credits;
  bool m_isSupported = true;
};

}  // namespace automation::interpreter
