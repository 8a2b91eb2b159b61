#pragma once

#include <optional>

#include "shared/plugin/vPluginApi/historization/Historizable.h"
#include "shared/plugin/vPluginApi/historization/MessageFormatter.h"

namespace shared::plugin::vPluginApi::historization {

/// A keyword that carries messages. The recipient field ("email", say) is the one that holds the addresses it needs.
class CMessage : public CHistorizable {
public:
  CMessage(const std::string& keyword, const std::string& associatedRecipientField,
           const EKeywordAccessMode& accessMode, const EHistoryDepth& historyDepth = EHistoryDepth::kDefault);

  /// Throws like CMessageFormatter, and then keeps the previous message.
  void setFromText(const std::string& json) { m_message = CMessageFormatter(json); }

  /// Until there is a message: empty texts, and 0 for the recipients.
  std::string formatValue() const override { return m_message ? m_message->formatValue() : std::string(); }
  int from() const { return m_message ? m_message->from() : 0; }
  int to() const { return m_message ? m_message->to() : 0; }
  const std::string& body() const;

private:
  std::optional<CMessageFormatter> m_message;
};

}  // namespace shared::plugin::vPluginApi::historization
