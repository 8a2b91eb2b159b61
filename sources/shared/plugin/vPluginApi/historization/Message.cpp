#include "shared/plugin/vPluginApi/historization/Message.h"

#include "shared/plugin/vPluginApi/StandardCapacities.h"

namespace shared::plugin::vPluginApi::historization {
namespace {

CDataContainer describe(const std::string& associatedRecipientField) {
  CDataContainer description;
  description.set("associatedRecipientField", associatedRecipientField);
  return description;
}

}  // namespace

CMessage::CMessage(const std::string& keyword, const std::string& associatedRecipientField,
                   const EKeywordAccessMode& accessMode, const EHistoryDepth& historyDepth)
    : CHistorizable(keyword, CStandardCapacities::Message(), accessMode, EMeasureType::kAbsolute,
                    describe(associatedRecipientField), historyDepth) {}

const std::string& CMessage::body() const {
  static const std::string none;
  return m_message ? m_message->body() : none;
}

}  // namespace shared::plugin::vPluginApi::historization
