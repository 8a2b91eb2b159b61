#pragma once

#include <string>

namespace shared::plugin::vPluginApi {

/// The keys under which web clients translate units. Keyword records hold them, so their spelling must never change.
class CStandardUnits {
public:
  static const std::string& NoUnit();
  static const std::string& Ampere();
  static const std::string& AmpereHour();
  static const std::string& CubicMetre();
  static const std::string& CubicMeterPerSecond();
  static const std::string& Decibel();
  static const std::string& DecibelPerMilliWatt();
  static const std::string& Degrees();
  static const std::string& DegreesCelcius();
  static const std::string& DegreesFarenheit();
  static const std::string& HectoPascal();
  static const std::string& Hertz();
  static const std::string& Kg();
  static const std::string& Lux();
  static const std::string& Meter();
  static const std::string& MetersPerSecond();
  static const std::string& Millimeter();
  static const std::string& MillimeterPerSecond();
  static const std::string& Percent();
  static const std::string& Second();
  static const std::string& Uv();
  static const std::string& Volt();
  static const std::string& VoltAmpere();
  static const std::string& Watt();
  static const std::string& WattPerHour();
  static const std::string& WattPerSquareMeter();
};

}  // namespace shared::plugin::vPluginApi
