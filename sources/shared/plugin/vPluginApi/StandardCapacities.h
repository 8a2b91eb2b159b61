#pragma once

#include "shared/plugin/vPluginApi/StandardCapacity.h"

namespace shared::plugin::vPluginApi {

/// Each lives as long as the process. Keyword records hold their names, so the spelling must never change.
class CStandardCapacities {
public:
  static const CStandardCapacity& Alarm();
  static const CStandardCapacity& ApparentPower();
  static const CStandardCapacity& ArmingAlarm();
  static const CStandardCapacity& BatteryLevel();
  static const CStandardCapacity& CameraMove();
  static const CStandardCapacity& ColorRGB();
  static const CStandardCapacity& ColorRGBW();
  static const CStandardCapacity& Counter();
  static const CStandardCapacity& Current();
  static const CStandardCapacity& Curtain();
  static const CStandardCapacity& DateTime();
  static const CStandardCapacity& Debit();
  static const CStandardCapacity& Dimmable();
  static const CStandardCapacity& Direction();
  static const CStandardCapacity& Distance();
  static const CStandardCapacity& Duration();
  static const CStandardCapacity& ElectricLoad();
  static const CStandardCapacity& Energy();
  static const CStandardCapacity& Event();
  static const CStandardCapacity& Frequency();
  static const CStandardCapacity& Humidity();
  static const CStandardCapacity& Illumination();
  static const CStandardCapacity& IlluminationWm2();
  static const CStandardCapacity& Load();
  static const CStandardCapacity& Message();
  static const CStandardCapacity& PluginState();
  static const CStandardCapacity& Power();
  static const CStandardCapacity& PowerFactor();
  static const CStandardCapacity& Pressure();
  static const CStandardCapacity& Rain();
  static const CStandardCapacity& RainRate();
  static const CStandardCapacity& Rssi();
  static const CStandardCapacity& SignalLevel();
  static const CStandardCapacity& SignalPower();
  static const CStandardCapacity& Speed();
  static const CStandardCapacity& Switch();
  static const CStandardCapacity& Tamper();
  static const CStandardCapacity& Temperature();
  static const CStandardCapacity& Text();
  static const CStandardCapacity& UpDownStop();
  static const CStandardCapacity& UserCode();
  static const CStandardCapacity& Uv();
  static const CStandardCapacity& Voltage();
  static const CStandardCapacity& Volume();
  static const CStandardCapacity& WeatherCondition();
  static const CStandardCapacity& Weight();
  static const CStandardCapacity& DeviceStateCapacity();
  static const CStandardCapacity& DeviceStateMessageCapacity();
  static const CStandardCapacity& PluginStateCapacity();
  static const CStandardCapacity& PluginStateMessageCapacity();
};

}  // namespace shared::plugin::vPluginApi
