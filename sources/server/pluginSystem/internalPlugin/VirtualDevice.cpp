/*
 * Turns the form that a user filled in for a virtual device into one keyword and declares it
 * through the plugin API. createVirtualDevice checks the device type, then keywordFor reads which
 * section of the form is active: a standard capacity is looked up in kStandardKeywords, a custom
 * enumeration is built from a list of values separated by commas. The new keyword is declared
 * first and then, unless it is an event, recorded once so that the device starts with a value.
 */
#include "server/pluginSystem/internalPlugin/VirtualDevice.h"

#include <stdexcept>

#include <Poco/String.h>
#include <boost/algorithm/string/split.hpp>

#include "shared/plugin/vPluginApi/StandardUnits.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"

namespace pluginSystem::internalPlugin {

using namespace shared::plugin::vPluginApi;
using namespace historization;
using shared::CDataContainer;

namespace {

// Describes the enumeration as a container with its name and its list of values, which the keyword
// carries as its type information. Without values there would be nothing to choose from, so an
// empty list is refused.
class CCustomEnumTypeInfo final : public typeInfo::ITypeInfo {
public:
  CCustomEnumTypeInfo(const std::string& capacityName, const std::vector<std::string>& values) {
    if (values.empty())
      throw std::invalid_argument("Custom enum must have values");
    m_description.set("name", capacityName);
    m_description.set("values", values);
  }

  CDataContainer serialize() const override { return m_description; }

private:
  CDataContainer m_description;
};

/// Holds the first of its values.
class CCustomEnumHistorizer final : public CHistorizable {
public:
  // The base is initialised before m_value, so an empty list throws in CCustomEnumTypeInfo before
  // values.front() is reached, which would be undefined on an empty vector. The order of the two
  // must stay.
  CCustomEnumHistorizer(const std::string& keyword, const EKeywordAccessMode& accessMode,
                        const std::vector<std::string>& values)
      : CHistorizable(keyword, capacity(), accessMode, EMeasureType::kAbsolute,
                      CCustomEnumTypeInfo(capacity().getName(), values).serialize()),
        m_value(values.front()) {}

  // The value is const, so this gives the same text for the object's whole life.
  std::string formatValue() const override { return m_value; }

private:
  static const CStandardCapacity& capacity() {
    // Built at the first call and then shared. It is a static function because the constructor
    // needs it for the base, before the object itself exists.
    static const CStandardCapacity customEnum("CustomEnum", CStandardUnits::NoUnit(), EKeywordDataType::kEnum);
    return customEnum;
  }

  const std::string m_value;
};

/// What the user chose for a device of a standard capacity.
struct Choice {
  // Must stay above capacityName, whose initialiser reads the form: members are initialised in the
  // order of their declaration. Giving the form alone, as keywordFor does, therefore fills both.
  CDataContainer form;
  std::string capacityName = form.get<std::string>("activeSection");
};

// Makes a keyword that can be read and set. The unused choice gives it the signature that the
// table's make pointer asks for.
template <typename Keyword>
HistorizablePointer writable(const char* name, const Choice&) {
  return boost::make_shared<Keyword>(name, EKeywordAccessMode::kGetSet);
}

// For capacities whose values can be measured in more than one way. The form keeps the answer
// under the chosen capacity's own section: for a capacity named X it is at
// content.X.content.measureType.
template <typename Keyword>
HistorizablePointer withChosenMeasure(const char* name, const Choice& choice) {
  const auto measure = choice.form.get<EMeasureType>("content." + choice.capacityName + ".content.measureType");
  return boost::make_shared<Keyword>(name, EKeywordAccessMode::kGetSet, measure);
}

// Has a function of its own because CCurtain is made here from the name alone, without an access
// mode.
HistorizablePointer curtain(const char* name, const Choice&) {
  return boost::make_shared<CCurtain>(name);
}

// One row of the table: the capacity to match, the name of the keyword to declare and the function
// that makes it. The capacity is a function pointer, called only during the lookup, which lets the
// table be constexpr.
struct StandardKeyword {
  CapacityFunction capacity;
  const char* name;
  HistorizablePointer (*make)(const char* name, const Choice& choice);
};

// Rows are found by capacity and not by keyword name: Curtain, Dimmable and Switch share the name
// "state". A new capacity needs just a row here, with withChosenMeasure if the form asks for a
// measure type.
constexpr StandardKeyword kStandardKeywords[] = {
    {CStandardCapacities::ApparentPower, "ApparentPower", writable<CApparentPower>},
    {CStandardCapacities::ArmingAlarm, "armAlarm", writable<CArmingAlarm>},
    {CStandardCapacities::BatteryLevel, "battery", writable<CBatteryLevel>},
    {CStandardCapacities::CameraMove, "camera", writable<CCameraMove>},
    {CStandardCapacities::ColorRGB, "ColorRGB", writable<CColorRGB>},
    {CStandardCapacities::ColorRGBW, "ColorRGBW", writable<CColorRGBW>},
    {CStandardCapacities::Counter, "counter", withChosenMeasure<CCounter>},
    {CStandardCapacities::Current, "current", writable<CCurrent>},
    {CStandardCapacities::Curtain, "state", curtain},
    {CStandardCapacities::Dimmable, "state", writable<CDimmable>},
    {CStandardCapacities::Direction, "direction", writable<CDirection>},
    {CStandardCapacities::Distance, "distance", writable<CDistance>},
    {CStandardCapacities::Duration, "duration", writable<CDuration>},
    {CStandardCapacities::Energy, "energy", withChosenMeasure<CEnergy>},
    {CStandardCapacities::Event, "event", writable<CEvent>},
    {CStandardCapacities::Frequency, "frequency", writable<CFrequency>},
    {CStandardCapacities::Humidity, "humidity", writable<CHumidity>},
    {CStandardCapacities::Illumination, "illumination", writable<CIllumination>},
    {CStandardCapacities::Load, "load", writable<CLoad>},
    {CStandardCapacities::Power, "power", writable<CPower>},
    {CStandardCapacities::PowerFactor, "powerFactor", writable<CPowerFactor>},
    {CStandardCapacities::Pressure, "pressure", writable<CPressure>},
    {CStandardCapacities::Rain, "rain", withChosenMeasure<CRain>},
    {CStandardCapacities::RainRate, "rainRate", writable<CRainRate>},
    {CStandardCapacities::Rssi, "rssi", writable<CRssi>},
    {CStandardCapacities::Speed, "speed", writable<CSpeed>},
    {CStandardCapacities::Switch, "state", writable<CSwitch>},
    {CStandardCapacities::Temperature, "temperature", writable<CTemperature>},
    {CStandardCapacities::Text, "text", writable<CText>},
    {CStandardCapacities::UpDownStop, "UpDownStop", writable<CUpDownStop>},
    {CStandardCapacities::Uv, "uv", writable<CUv>},
    {CStandardCapacities::Voltage, "voltage", writable<CVoltage>},
    {CStandardCapacities::Volume, "volume", writable<CVolume>},
    {CStandardCapacities::WeatherCondition, "weatherCondition", writable<CWeatherCondition>},
    {CStandardCapacities::Weight, "weight", writable<CWeight>},
};

HistorizablePointer standardKeyword(const Choice& choice) {
  for (const auto& keyword : kStandardKeywords)
    if (keyword.capacity().getName() == choice.capacityName)
      return keyword.make(keyword.name, choice);
  // Reached when no row has the chosen capacity's name; createVirtualDevice puts its own prefix
  // before this text.
  throw std::invalid_argument("Unsupported device type");
}

HistorizablePointer customEnumKeyword(const std::string& valueList) {
  std::vector<std::string> values;
  // Commas in a row count as one, and blanks around a value are trimmed afterwards: "low,
  // mid,,high" splits into "low", " mid" and "high", and ends as low, mid and high. The device
  // then starts at low.
  boost::split(
      values, valueList, [](char character) { return character == ','; }, boost::token_compress_on);
  for (auto& value : values)
    Poco::trimInPlace(value);
  return boost::make_shared<CCustomEnumHistorizer>("state", EKeywordAccessMode::kGetSet, values);
}

// An active section other than "standardCapacity" is taken as the custom enumeration. Only the
// chosen branch reads its part of the form.
HistorizablePointer keywordFor(const CDataContainer& configuration) {
  if (configuration.get<std::string>("capacity.activeSection") == "standardCapacity")
    return standardKeyword(
        {configuration.get<CDataContainer>("capacity.content.standardCapacity.content.selectCapacity")});
  return customEnumKeyword(configuration.get<std::string>("capacity.content.customEnumCapacity.content.valueList"));
}

}  // namespace

void createVirtualDevice(IVPluginApi& api, const IManuallyDeviceCreationData& data) {
  // Stands before the try, so this message goes out without the prefix that the catch adds.
  if (data.getDeviceType() != "virtualDeviceType")
    throw std::invalid_argument("Wrong device type");
  try {
    const auto keyword = keywordFor(data.getConfiguration());
    // The keyword is declared before a value is recorded for it. An event gets no first value,
    // since recording one would report an event that did not happen.
    api.declareKeyword(data.getDeviceName(), keyword, {});
    if (keyword->getCapacity().getName() != CStandardCapacities::Event().getName())
      api.historizeData(data.getDeviceName(), keyword);
  } catch (const std::exception& error) {
    // Whatever std::exception went wrong, in the form or in the API, leaves as the one type that
    // the header promises, with the cause kept in the text.
    throw std::invalid_argument(std::string("Unable to create virtual device : ") + error.what());
  }
}

}  // namespace pluginSystem::internalPlugin
