#include "shared/plugin/vPluginApi/StandardUnits.h"

namespace shared::plugin::vPluginApi {

#define UNIT(function, key)                           \
  const std::string& CStandardUnits::function() {     \
    static const std::string unit("data.units." key); \
    return unit;                                      \
  }

UNIT(NoUnit, "noUnit")
UNIT(Ampere, "ampere")
UNIT(AmpereHour, "ampereHour")
UNIT(CubicMetre, "cubicMetre")
UNIT(CubicMeterPerSecond, "cubicMeterPerSecond")
UNIT(Decibel, "decibel")
UNIT(DecibelPerMilliWatt, "decibelPerMilliWatt")
UNIT(Degrees, "degrees")
UNIT(DegreesCelcius, "degreesCelcius")
UNIT(DegreesFarenheit, "degreesFarenheit")
UNIT(HectoPascal, "hectoPascal")
UNIT(Hertz, "hertz")
UNIT(Kg, "kg")
UNIT(Lux, "lux")
UNIT(Meter, "meter")
UNIT(MetersPerSecond, "metersPerSecond")
UNIT(Millimeter, "millimeter")
UNIT(MillimeterPerSecond, "millimeterPerSecond")
UNIT(Percent, "percent")
UNIT(Second, "second")
UNIT(Uv, "uv")
UNIT(Volt, "volt")
UNIT(VoltAmpere, "voltAmpere")
UNIT(Watt, "watt")
UNIT(WattPerHour, "wattPerHour")
UNIT(WattPerSquareMeter, "wattPerSquareMeter")

}  // namespace shared::plugin::vPluginApi
