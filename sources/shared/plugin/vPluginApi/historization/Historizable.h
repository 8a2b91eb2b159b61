#pragma once

#include <utility>

#include "shared/plugin/vPluginApi/historization/IHistorizable.h"

namespace shared::plugin::vPluginApi::historization {

/// The description of a keyword, which never changes; a subclass adds the value. The capacity must outlive the object.
class CHistorizable : public IHistorizable {
public:
  const std::string& getKeyword() const override { return m_keyword; }
  const CStandardCapacity& getCapacity() const override { return m_capacity; }
  const EKeywordAccessMode& getAccessMode() const override { return m_accessMode; }
  const EMeasureType& getMeasureType() const override { return m_measureType; }
  CDataContainer getTypeInfo() const override { return m_typeInfo; }
  const EHistoryDepth& getHistoryDepth() const override { return m_historyDepth; }

protected:
  CHistorizable(std::string keyword, const CStandardCapacity& capacity, const EKeywordAccessMode& accessMode,
                const EMeasureType& measureType = EMeasureType::kAbsolute, CDataContainer typeInfo = {},
                const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : m_keyword(std::move(keyword)),
        m_capacity(capacity),
        m_accessMode(accessMode),
        m_measureType(measureType),
        m_typeInfo(std::move(typeInfo)),
        m_historyDepth(historyDepth) {}

private:
  const std::string m_keyword;
  const CStandardCapacity& m_capacity;
  const EKeywordAccessMode m_accessMode;
  const EMeasureType m_measureType;
  const CDataContainer m_typeInfo;
  const EHistoryDepth m_historyDepth;
};

}  // namespace shared::plugin::vPluginApi::historization
