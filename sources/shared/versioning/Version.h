#pragma once

#include <iosfwd>
#include <string>

namespace shared {
class CDataContainer;
}

namespace shared::versioning {

/// A semantic version: "2.4.0-beta.1+build.5". A release ranks above its pre-releases, which compare among themselves
/// as bytes (beta.10 is below beta.9). The build is never compared.
class CVersion {
public:
  CVersion() = default;
  CVersion(int majorNumber, int minorNumber, int patchNumber, std::string prerelease = {}, std::string build = {});
  /// Takes a leading v or V. Throws CException for a malformed text, Poco::SyntaxException for a number above an int.
  explicit CVersion(const std::string& text);
  explicit CVersion(const char* text) : CVersion(std::string(text)) {}
  /// From the member "version".
  explicit CVersion(const CDataContainer& container);

  int getMajor() const { return m_major; }
  int getMinor() const { return m_minor; }
  int getPatch() const { return m_patch; }
  const std::string& getPrerelease() const { return m_prerelease; }
  const std::string& getBuildMetadata() const { return m_build; }

  /// Negative when this version is the lower one, positive when it is the higher.
  int compare(const CVersion& other) const;
  bool operator<(const CVersion& other) const { return compare(other) < 0; }
  bool operator<=(const CVersion& other) const { return compare(other) <= 0; }
  bool operator>(const CVersion& other) const { return compare(other) > 0; }
  bool operator>=(const CVersion& other) const { return compare(other) >= 0; }
  bool operator==(const CVersion& other) const { return compare(other) == 0; }

  std::string toString() const;
  CDataContainer toContainer() const;

private:
  int m_major = 0;
  int m_minor = 0;
  int m_patch = 0;
  std::string m_prerelease;
  std::string m_build;
};

std::ostream& operator<<(std::ostream& stream, const CVersion& version);

}  // namespace shared::versioning
