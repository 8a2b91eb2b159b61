#pragma once

#include "shared/plugin/vPluginApi/StandardCapacities.h"
#include "shared/plugin/vPluginApi/historization/Enums.h"
#include "shared/plugin/vPluginApi/historization/SingleHistorizableData.h"

// The ready-made keywords: each binds a value type to a standard capacity and settles part of the description.
// CDateTime, CMessage and the state keywords have headers of their own.
namespace shared::plugin::vPluginApi::historization {

using CapacityFunction = const CStandardCapacity& (*)();

/// The caller chooses the whole description.
template <typename T, CapacityFunction capacity, EMeasureType::Value defaultMeasureType = EMeasureType::kAbsolute,
          typename DefaultTypeInfo = typeInfo::CEmptyTypeInfo>
class CMeasuredKeyword : public CSingleHistorizableData<T> {
public:
  CMeasuredKeyword(const std::string& keyword, const EKeywordAccessMode& accessMode,
                   const EMeasureType& measureType = defaultMeasureType,
                   const typeInfo::ITypeInfo& typeInfo = DefaultTypeInfo(),
                   const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CSingleHistorizableData<T>(keyword, capacity(), accessMode, T(), measureType, typeInfo, historyDepth) {}
};

/// Its values never add up.
template <typename T, CapacityFunction capacity>
class CAbsoluteKeyword : public CSingleHistorizableData<T> {
public:
  CAbsoluteKeyword(const std::string& keyword, const EKeywordAccessMode& accessMode,
                   const typeInfo::ITypeInfo& typeInfo = typeInfo::CEmptyTypeInfo::Empty,
                   const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CSingleHistorizableData<T>(keyword, capacity(), accessMode, T(), EMeasureType::kAbsolute, typeInfo,
                                   historyDepth) {}
};

/// Its values never add up, and the value type says all about them.
template <typename T, CapacityFunction capacity>
class CPlainKeyword : public CAbsoluteKeyword<T, capacity> {
public:
  CPlainKeyword(const std::string& keyword, const EKeywordAccessMode& accessMode,
                const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CAbsoluteKeyword<T, capacity>(keyword, accessMode, typeInfo::CEmptyTypeInfo::Empty, historyDepth) {}
};

/// Stores the nearest bound for a value outside the range. NaN is stored as it is.
template <typename T, CapacityFunction capacity, int lowest, int highest,
          typename DefaultTypeInfo = typeInfo::CEmptyTypeInfo>
class CBoundedKeyword : public CMeasuredKeyword<T, capacity, EMeasureType::kAbsolute, DefaultTypeInfo> {
public:
  using CMeasuredKeyword<T, capacity, EMeasureType::kAbsolute, DefaultTypeInfo>::CMeasuredKeyword;

protected:
  T Normalize(T value) override {
    if (value < lowest)
      return lowest;
    return value > highest ? highest : value;
  }
};

using CApparentPower = CMeasuredKeyword<double, CStandardCapacities::ApparentPower>;
using CCounter = CMeasuredKeyword<long long, CStandardCapacities::Counter>;
using CCurrent = CMeasuredKeyword<double, CStandardCapacities::Current>;
using CDebit = CMeasuredKeyword<double, CStandardCapacities::Debit>;
using CDirection = CMeasuredKeyword<int, CStandardCapacities::Direction>;
using CDuration = CMeasuredKeyword<double, CStandardCapacities::Duration>;
using CElectricLoad = CMeasuredKeyword<double, CStandardCapacities::ElectricLoad>;
using CEnergy = CMeasuredKeyword<long long, CStandardCapacities::Energy>;
using CEnergyDouble = CMeasuredKeyword<double, CStandardCapacities::Energy>;
using CFrequency = CMeasuredKeyword<double, CStandardCapacities::Frequency>;
using CIllumination = CMeasuredKeyword<double, CStandardCapacities::Illumination>;
using CIlluminationWm2 = CMeasuredKeyword<double, CStandardCapacities::IlluminationWm2>;
using CPower = CMeasuredKeyword<double, CStandardCapacities::Power>;
using CPressure = CMeasuredKeyword<double, CStandardCapacities::Pressure>;
using CRain = CMeasuredKeyword<double, CStandardCapacities::Rain>;
using CRainRate = CMeasuredKeyword<double, CStandardCapacities::RainRate, EMeasureType::kCumulative>;
using CRssi = CMeasuredKeyword<double, CStandardCapacities::Rssi>;
using CSpeed = CMeasuredKeyword<double, CStandardCapacities::Speed>;
using CTemperature = CMeasuredKeyword<double, CStandardCapacities::Temperature>;
using CText = CMeasuredKeyword<std::string, CStandardCapacities::Text>;
using CUserCode = CMeasuredKeyword<std::string, CStandardCapacities::UserCode>;
using CUv = CMeasuredKeyword<double, CStandardCapacities::Uv>;
using CVoltage = CMeasuredKeyword<double, CStandardCapacities::Voltage>;
using CVolume = CMeasuredKeyword<double, CStandardCapacities::Volume>;
using CWeight = CMeasuredKeyword<double, CStandardCapacities::Weight>;

using CAlarm = CAbsoluteKeyword<bool, CStandardCapacities::Alarm>;
using CDistance = CAbsoluteKeyword<double, CStandardCapacities::Distance>;
using CLoad = CAbsoluteKeyword<double, CStandardCapacities::Load>;
using CSwitch = CAbsoluteKeyword<bool, CStandardCapacities::Switch>;
using CTamper = CAbsoluteKeyword<bool, CStandardCapacities::Tamper>;

using CArmingAlarm = CPlainKeyword<EArmingAlarmStatus, CStandardCapacities::ArmingAlarm>;
using CColorRGB = CPlainKeyword<unsigned int, CStandardCapacities::ColorRGB>;
using CColorRGBW = CPlainKeyword<unsigned int, CStandardCapacities::ColorRGBW>;
using CUpDownStop = CPlainKeyword<EUpDownStopCommand, CStandardCapacities::UpDownStop>;

using CHumidity = CBoundedKeyword<double, CStandardCapacities::Humidity, 0, 100>;
using CPowerFactor = CBoundedKeyword<double, CStandardCapacities::PowerFactor, -1, 1>;

class CBatteryLevel
    : public CBoundedKeyword<int, CStandardCapacities::BatteryLevel, 0, 100, typeInfo::CPercentageTypeInfo> {
public:
  static inline const typeInfo::CPercentageTypeInfo PercentageTypeInfo;

  using CBoundedKeyword::CBoundedKeyword;
};

class CDimmable : public CBoundedKeyword<int, CStandardCapacities::Dimmable, 0, 100, typeInfo::CPercentageTypeInfo> {
public:
  static inline const typeInfo::CIntTypeInfo DimmableDefaultTypeInfo{0, 100, 1};

  using CBoundedKeyword::CBoundedKeyword;

  void setOnOff(bool on) { set(on ? 100 : 0); }
  void setFromText(const std::string& text) { setFromString(text); }
  int getLevel() const { return get(); }
  bool isOn() const { return get() >= 50; }
};

class CSignalLevel : public CMeasuredKeyword<int, CStandardCapacities::SignalLevel> {
public:
  explicit CSignalLevel(const std::string& keyword, const EMeasureType& measureType = EMeasureType::kAbsolute,
                        const typeInfo::ITypeInfo& typeInfo = typeInfo::CEmptyTypeInfo::Empty,
                        const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CMeasuredKeyword(keyword, EKeywordAccessMode::kGet, measureType, typeInfo, historyDepth) {}
};

class CSignalPower : public CMeasuredKeyword<int, CStandardCapacities::SignalPower> {
public:
  explicit CSignalPower(const std::string& keyword, const EMeasureType& measureType = EMeasureType::kAbsolute,
                        const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CMeasuredKeyword(keyword, EKeywordAccessMode::kGet, measureType, typeInfo::CPercentageTypeInfo(),
                         historyDepth) {}
};

class CCurtain : public CPlainKeyword<ECurtainCommand, CStandardCapacities::Curtain> {
public:
  explicit CCurtain(const std::string& keyword, const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CPlainKeyword(keyword, EKeywordAccessMode::kGetSet, historyDepth) {}
};

class CCameraMove : public CSingleHistorizableData<ECameraMoveCommand> {
public:
  CCameraMove(const std::string& keyword, const EKeywordAccessMode& accessMode,
              const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CSingleHistorizableData(keyword, CStandardCapacities::CameraMove(), accessMode,
                                ECameraMoveCommand::kCenterPosition, EMeasureType::kAbsolute,
                                typeInfo::CEmptyTypeInfo::Empty, historyDepth) {}
};

class CWeatherCondition : public CSingleHistorizableData<EWeatherCondition> {
public:
  CWeatherCondition(const std::string& keyword, const EKeywordAccessMode& accessMode,
                    const EMeasureType& measureType = EMeasureType::kAbsolute,
                    const EHistoryDepth& historyDepth = EHistoryDepth::kDefault)
      : CSingleHistorizableData(keyword, CStandardCapacities::WeatherCondition(), accessMode,
                                EWeatherCondition::kCloudy, measureType, typeInfo::CEmptyTypeInfo::Empty,
                                historyDepth) {}
};

/// Has no value: a button, a trigger, a command without argument.
class CEvent : public CHistorizable {
public:
  explicit CEvent(const std::string& keyword, const EKeywordAccessMode& accessMode = EKeywordAccessMode::kGetSet)
      : CHistorizable(keyword, CStandardCapacities::Event(), accessMode) {}

  std::string formatValue() const override { return {}; }
};

}  // namespace shared::plugin::vPluginApi::historization
