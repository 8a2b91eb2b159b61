#include "shared/plugin/vPluginApi/historization/SingleHistorizableData.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/lexical_cast.hpp>

#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/plugin/vPluginApi/historization/Enums.h"

namespace shared::plugin::vPluginApi::historization {
namespace {

using boost::posix_time::ptime;
using enumeration::isExtendedEnum;

/// Toward zero. A plain cast is undefined for what does not fit.
int truncate(float number) {
  constexpr float kLimit = 2147483648.0F;
  if (std::isnan(number))
    return 0;
  if (number >= kLimit)
    return std::numeric_limits<int>::max();
  return number < -kLimit ? std::numeric_limits<int>::min() : static_cast<int>(number);
}

template <typename T>
T fromText(const std::string& text) {
  if constexpr (std::is_same_v<T, bool>) {
    return text == "1" || equalsIgnoringCase(text, "true");
  } else if constexpr (std::is_same_v<T, int>) {
    int value = 0;
    return boost::conversion::try_lexical_convert(text, value) ? value : truncate(boost::lexical_cast<float>(text));
  } else if constexpr (std::is_same_v<T, ptime>) {
    return dateTime::fromIsoString(text);
  } else if constexpr (isExtendedEnum<T>) {
    return T(text);
  } else {
    return boost::lexical_cast<T>(text);
  }
}

template <typename T>
std::string toText(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // As a stream writes it by default, "%g" in the C locale, without the cost of a stream and its locale.
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 6).ptr;
    return std::string(text.data(), end);
  } else {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
  }
}

/// Boost's own formatting groups the digits of the fraction as the global locale does.
std::string toText(const ptime& time) {
  auto iso = dateTime::toIsoString(time);
  if (time.is_special())
    return iso;
  return iso.substr(0, 4) + '-' + time.date().month().as_short_string() + '-' + iso.substr(6, 2) + ' ' +
         iso.substr(9, 2) + ':' + iso.substr(11, 2) + ':' + iso.substr(13);
}

template <typename T>
CDataContainer describe(const typeInfo::ITypeInfo& given) {
  auto description = given.serialize();
  if constexpr (isExtendedEnum<T>) {
    if (description.empty())
      return typeInfo::CEnumTypeInfo<T>().serialize();
  }
  return description;
}

}  // namespace

template <typename T>
CSingleHistorizableData<T>::CSingleHistorizableData(const std::string& keyword, const CStandardCapacity& capacity,
                                                    const EKeywordAccessMode& accessMode, const T& initialValue,
                                                    const EMeasureType& measureType,
                                                    const typeInfo::ITypeInfo& typeInfo,
                                                    const EHistoryDepth& historyDepth)
    : CHistorizable(keyword, capacity, accessMode, measureType, describe<T>(typeInfo), historyDepth),
      m_value(initialValue) {}

template <typename T>
std::string CSingleHistorizableData<T>::formatValue() const {
  return toText(m_value);
}

template <typename T>
void CSingleHistorizableData<T>::setFromString(const std::string& text) {
  set(fromText<T>(text));
}

template class CSingleHistorizableData<bool>;
template class CSingleHistorizableData<int>;
template class CSingleHistorizableData<unsigned int>;
template class CSingleHistorizableData<long long>;
template class CSingleHistorizableData<double>;
template class CSingleHistorizableData<std::string>;
template class CSingleHistorizableData<CDataContainer>;
template class CSingleHistorizableData<ptime>;
template class CSingleHistorizableData<EArmingAlarmStatus>;
template class CSingleHistorizableData<ECameraMoveCommand>;
template class CSingleHistorizableData<ECurtainCommand>;
template class CSingleHistorizableData<EDeviceState>;
template class CSingleHistorizableData<EPluginState>;
template class CSingleHistorizableData<EUpDownStopCommand>;
template class CSingleHistorizableData<EWeatherCondition>;

}  // namespace shared::plugin::vPluginApi::historization
