#include "shared/plugin/vPluginApi/historization/MessageFormatter.h"

#include "shared/DataContainer.h"

namespace shared::plugin::vPluginApi::historization {

CMessageFormatter::CMessageFormatter(int from, int to, std::string body)
    : m_from(from), m_to(to), m_body(std::move(body)) {}

CMessageFormatter::CMessageFormatter(const std::string& json) {
  const CDataContainer message(json);
  m_from = message.getWithDefault("from", 0);
  m_to = message.getWithDefault("to", 0);
  m_body = message.getWithDefault("body", std::string());
}

std::string CMessageFormatter::formatValue() const {
  CDataContainer message;
  message.set("to", m_to);
  message.set("from", m_from);
  message.set("body", m_body);
  return message.serialize();
}

}  // namespace shared::plugin::vPluginApi::historization
