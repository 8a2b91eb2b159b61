#pragma once

#include <cstdint>
#include <string>

#include "shared/IDataContainable.h"
#include "shared/dateTime/DateTimeContainer.h"

namespace shared::plugin::vPluginApi::configuration {

/// A file that the user has put into a plugin's configuration: configuration.get<CFile>("firmware").
class CFile : public IDataContainable {
public:
  const std::string& getName() const { return m_name; }
  std::uint32_t getSize() const { return m_size; }
  const std::string& getType() const { return m_type; }
  const dateTime::CDateTimeContainer& getLastModified() const { return m_lastModified; }
  /// In Base64, as it is stored.
  const std::string& getContent() const { return m_content; }
  std::string getDecodedContent() const;

  void extractContent(CDataContainer& target) const override;
  /// Needs all five members. When it throws, those read until then have been taken over.
  void fillFromContent(const CDataContainer& source) override;

private:
  std::string m_name;
  std::uint32_t m_size = 0;
  std::string m_type;
  dateTime::CDateTimeContainer m_lastModified;
  std::string m_content;
};

}  // namespace shared::plugin::vPluginApi::configuration
