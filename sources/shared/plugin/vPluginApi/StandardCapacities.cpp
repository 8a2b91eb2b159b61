#include "shared/plugin/vPluginApi/StandardCapacities.h"

#include "shared/plugin/vPluginApi/StandardUnits.h"

namespace shared::plugin::vPluginApi {

#define CAPACITY(function, name, unit, type)                                                       \
  const CStandardCapacity& CStandardCapacities::function() {                                       \
    static const CStandardCapacity capacity(name, CStandardUnits::unit(), EKeywordDataType::type); \
    return capacity;                                                                               \
  }

CAPACITY(Alarm, "alarm", NoUnit, kBool)
CAPACITY(ApparentPower, "apparentpower", VoltAmpere, kNumeric)
CAPACITY(ArmingAlarm, "armingAlarm", NoUnit, kEnum)
CAPACITY(BatteryLevel, "batteryLevel", Percent, kNumeric)
CAPACITY(CameraMove, "cameraMove", NoUnit, kEnum)
CAPACITY(ColorRGB, "colorrgb", NoUnit, kNumeric)
CAPACITY(ColorRGBW, "colorrgbw", NoUnit, kNumeric)
CAPACITY(Counter, "count", NoUnit, kNumeric)
CAPACITY(Current, "current", Ampere, kNumeric)
CAPACITY(Curtain, "curtain", NoUnit, kEnum)
CAPACITY(DateTime, "datetime", NoUnit, kDateTime)
CAPACITY(Debit, "debit", CubicMeterPerSecond, kNumeric)
CAPACITY(Dimmable, "dimmable", Percent, kNumeric)
CAPACITY(Direction, "direction", Degrees, kNumeric)
CAPACITY(Distance, "distance", Meter, kNumeric)
CAPACITY(Duration, "duration", Second, kNumeric)
CAPACITY(ElectricLoad, "electricLoad", AmpereHour, kNumeric)
CAPACITY(Energy, "energy", WattPerHour, kNumeric)
CAPACITY(Event, "event", NoUnit, kNoData)
CAPACITY(Frequency, "frequency", Hertz, kNumeric)
CAPACITY(Humidity, "humidity", Percent, kNumeric)
CAPACITY(Illumination, "illumination", Lux, kNumeric)
CAPACITY(IlluminationWm2, "illuminationWm2", WattPerSquareMeter, kNumeric)
CAPACITY(Load, "load", Percent, kNumeric)
CAPACITY(Message, "message", NoUnit, kJson)
CAPACITY(PluginState, "pluginState", NoUnit, kEnum)
CAPACITY(Power, "power", Watt, kNumeric)
CAPACITY(PowerFactor, "powerFactor", NoUnit, kNumeric)
CAPACITY(Pressure, "pressure", HectoPascal, kNumeric)
CAPACITY(Rain, "rain", Millimeter, kNumeric)
CAPACITY(RainRate, "rainrate", MillimeterPerSecond, kNumeric)
CAPACITY(Rssi, "rssi", DecibelPerMilliWatt, kNumeric)
CAPACITY(SignalLevel, "signalLevel", Decibel, kNumeric)
CAPACITY(SignalPower, "signalPower", Percent, kNumeric)
CAPACITY(Speed, "speed", MetersPerSecond, kNumeric)
CAPACITY(Switch, "switch", NoUnit, kBool)
CAPACITY(Tamper, "tamper", NoUnit, kBool)
CAPACITY(Temperature, "temperature", DegreesCelcius, kNumeric)
CAPACITY(Text, "text", NoUnit, kString)
CAPACITY(UpDownStop, "upDownStop", NoUnit, kEnum)
CAPACITY(UserCode, "userCode", NoUnit, kString)
CAPACITY(Uv, "uv", Uv, kNumeric)
CAPACITY(Voltage, "voltage", Volt, kNumeric)
CAPACITY(Volume, "volume", CubicMetre, kNumeric)
CAPACITY(WeatherCondition, "weathercondition", NoUnit, kString)
CAPACITY(Weight, "weight", Kg, kNumeric)
CAPACITY(DeviceStateCapacity, "deviceState_capacity", NoUnit, kEnum)
CAPACITY(DeviceStateMessageCapacity, "deviceStateMessage_capacity", NoUnit, kJson)
CAPACITY(PluginStateCapacity, "pluginState_capacity", NoUnit, kEnum)
CAPACITY(PluginStateMessageCapacity, "pluginStateMessage_capacity", NoUnit, kJson)

}  // namespace shared::plugin::vPluginApi
