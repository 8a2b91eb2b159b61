#include "shared/plugin/vPluginApi/configuration/File.h"

#include "shared/DataContainer.h"
#include "shared/encryption/Base64.h"

namespace shared::plugin::vPluginApi::configuration {

std::string CFile::getDecodedContent() const {
  return encryption::CBase64::decode(m_content);
}

void CFile::extractContent(CDataContainer& target) const {
  target.set("name", m_name);
  target.set("size", m_size);
  target.set("type", m_type);
  target.set("lastModified", m_lastModified.getBoostDateTime());
  target.set("content", m_content);
}

void CFile::fillFromContent(const CDataContainer& source) {
  m_name = source.get<std::string>("name");
  m_size = source.get<std::uint32_t>("size");
  m_type = source.get<std::string>("type");
  m_lastModified = dateTime::CDateTimeContainer(source.get<boost::posix_time::ptime>("lastModified"));
  m_content = source.get<std::string>("content");
}

}  // namespace shared::plugin::vPluginApi::configuration
