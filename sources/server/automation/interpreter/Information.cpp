/*
 * Reads an interpreter's package.json once, at construction, and turns it into plain members.
 * Name, version and author are required, while description, url and credits may be absent. A
 * CException from reading the file leaves as std::runtime_error, and one from picking out the
 * values as std::invalid_argument, both with the type in front of the message.
 */
#include "server/automation/interpreter/Information.h"

#include <stdexcept>

#include "server/tools/PackageFile.h"
#include "shared/exception/Exception.h"

namespace automation::interpreter {

using shared::CDataContainer;
using shared::exception::CException;
using tools::CPackageFile;

namespace {

constexpr auto kReadError = "Error reading package.json : ";

std::string requiredText(const CDataContainer& package, const std::string& key) {
  auto text = package.get<std::string>(key);
  if (text.empty())
    throw std::invalid_argument(kReadError + ("interpreter " + key + " can not be empty"));
  return text;
}

}  // namespace

CInformation::CInformation(const boost::filesystem::path& folder) : m_path(folder), m_type(folder.stem().string()) {
  try {
    m_package = boost::make_shared<CDataContainer>(CPackageFile::read(folder));
  } catch (const CException& error) {
    throw std::runtime_error(m_type + " : " + kReadError + error.what());
  }

  try {
    readMembers(*m_package);
  } catch (const CException& error) {
    throw std::invalid_argument(m_type + " : " + kReadError + "data not found : " + error.what());
  }

  // stem() drops the last extension, so this refuses folders with a dot inside their name:
  // "lua.bak" has the type "lua" and does not match. An accepted type can thus be used as the
  // folder's name.
  if (const auto name = folder.filename().string(); name != m_type)
    throw std::runtime_error("The interpreter folder '" + name + "' does not match interpreter type '" + m_type + "'");
}

void CInformation::readMembers(const CDataContainer& package) {
  m_name = requiredText(package, "name");
  m_description = CPackageFile::optionalValue<std::string>(package, "description");
  m_version = shared::versioning::CVersion(package.get<std::string>("version"));
  m_author = requiredText(package, "author");
  m_url = CPackageFile::optionalValue<std::string>(package, "url");
  m_credits = CPackageFile::optionalValue<std::string>(package, "credits");
  m_isSupported = CPackageFile::supportsThisPlatform(package);
}

}  // namespace automation::interpreter
