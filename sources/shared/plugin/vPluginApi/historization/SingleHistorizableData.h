#pragma once

#include "shared/plugin/vPluginApi/historization/Historizable.h"
#include "shared/plugin/vPluginApi/typeInfo/TypeInfo.h"

namespace shared::plugin::vPluginApi::historization {

/// A keyword that holds one value. T is bool, int, unsigned int, long long, double, std::string, CDataContainer, ptime
/// or one of the enumerations of this namespace.
template <typename T>
class CSingleHistorizableData : public CHistorizable {
public:
  /// The initial value is not normalized. An enumerated keyword without type information lists its enumeration.
  CSingleHistorizableData(const std::string& keyword, const CStandardCapacity& capacity,
                          const EKeywordAccessMode& accessMode, const T& initialValue = T(),
                          const EMeasureType& measureType = EMeasureType::kAbsolute,
                          const typeInfo::ITypeInfo& typeInfo = typeInfo::CEmptyTypeInfo::Empty,
                          const EHistoryDepth& historyDepth = EHistoryDepth::kDefault);

  /// The same in every locale. A bool is "1" or "0", a double has 6 digits, a time reads "2020-Jan-15 10:30:00".
  std::string formatValue() const override;

  /// Takes what formatValue writes, except that a time is read as "20200115T103000"; also "true" for a bool and a
  /// fraction for an int. A text that is no such value throws, and the keyword keeps its value.
  virtual void setFromString(const std::string& text);

  virtual void set(T value) { m_value = Normalize(std::move(value)); }
  virtual T get() const { return m_value; }

protected:
  /// What set stores for a value.
  virtual T Normalize(T value) { return value; }

private:
  T m_value;
};

}  // namespace shared::plugin::vPluginApi::historization
