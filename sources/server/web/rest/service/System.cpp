#include "server/web/rest/service/System.h"

#include <Poco/Net/NetworkInterface.h>

#include "server/IRunningInformation.h"
#include "server/dateTime/TimeZoneDatabase.h"
#include "server/startupOptions/IStartupOptions.h"
#include "server/web/rest/Routes.h"
#include "shared/Peripherals.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/currentTime/Provider.h"
#include "shared/plugin/vPluginApi/StandardCapacities.h"

namespace web::rest::service {
namespace {

using shared::CDataContainer;

constexpr char kWholeName = CDataContainer::kWholeName;

Answer getNetworkInterfaces(bool includeLoopback) {
  CDataContainer interfaces;
  // The list has an entry for each address; an interface is shown with its first.
  for (const auto& entry : Poco::Net::NetworkInterface::list(/*ipOnly*/ true, /*upOnly*/ true)) {
    if ((includeLoopback || !entry.isLoopback()) && !interfaces.exists(entry.name(), kWholeName))
      interfaces.set(entry.name(), entry.displayName() + " (" + entry.address().toString() + ")", kWholeName);
  }
  return generateSuccess(std::move(interfaces));
}

Answer platformIs(std::string_view platform) {
  return generateSuccess("result", platform == "linux");
}

CDataContainer describeVirtualDeviceCapacities() {
  using Standard = shared::plugin::vPluginApi::CStandardCapacities;
  using shared::plugin::vPluginApi::EMeasureType;

  const std::map<std::string, std::vector<EMeasureType>> measureTypes{
      {Standard::Counter().getName(), {EMeasureType::kAbsolute, EMeasureType::kIncrement, EMeasureType::kCumulative}},
      {Standard::Energy().getName(), {EMeasureType::kAbsolute, EMeasureType::kIncrement, EMeasureType::kCumulative}},
      {Standard::Rain().getName(), {EMeasureType::kIncrement, EMeasureType::kCumulative}}};

  CDataContainer capacities;
  for (const auto& capacity : {Standard::ApparentPower(),
                               Standard::ArmingAlarm(),
                               Standard::BatteryLevel(),
                               Standard::CameraMove(),
                               Standard::ColorRGB(),
                               Standard::ColorRGBW(),
                               Standard::Counter(),
                               Standard::Current(),
                               Standard::Curtain(),
                               Standard::Dimmable(),
                               Standard::Direction(),
                               Standard::Distance(),
                               Standard::Duration(),
                               Standard::Energy(),
                               Standard::Event(),
                               Standard::Frequency(),
                               Standard::Humidity(),
                               Standard::Illumination(),
                               Standard::Load(),
                               Standard::Power(),
                               Standard::PowerFactor(),
                               Standard::Pressure(),
                               Standard::Rain(),
                               Standard::RainRate(),
                               Standard::Rssi(),
                               Standard::Speed(),
                               Standard::Switch(),
                               Standard::Temperature(),
                               Standard::Text(),
                               Standard::UpDownStop(),
                               Standard::Uv(),
                               Standard::Voltage(),
                               Standard::Volume(),
                               Standard::WeatherCondition(),
                               Standard::Weight()}) {
    CDataContainer description;
    description.set("name", capacity.getName());
    description.set("unit", capacity.getUnit());
    description.set("dataType", capacity.getType());
    if (const auto accepted = measureTypes.find(capacity.getName()); accepted != measureTypes.end())
      description.set("acceptedMeasureTypes", accepted->second);
    capacities.set(capacity.getName(), std::move(description), kWholeName);
  }
  return capacities;
}

}  // namespace

CSystem::CSystem(boost::shared_ptr<const dateTime::CTimeZoneDatabase> timezoneDatabase)
    : m_runningInformation(shared::CServiceLocator::instance().get<IRunningInformation>()),
      m_timezoneDatabase(std::move(timezoneDatabase)) {}

void CSystem::configureDispatcher(CRestDispatcher& dispatcher) {
  constexpr auto kUnknown = "unknown exception in retrieving system information";
  constexpr auto kUnknownInList = "unknown exception in retrieving all serial ports";
  Routes routes(dispatcher, *this, "system");
  routes.get("binding/SerialPorts", &CSystem::getSerialPorts, kUnknownInList);
  routes.get("binding/supportedTimezones", &CSystem::getSupportedTimezones, kUnknownInList);
  routes.get("binding/*", &CSystem::getBinding, kUnknown);
  routes.get("information", &CSystem::getSystemInformation, kUnknown);
  routes.get("currentTime", &CSystem::getCurrentTime, kUnknown);
  routes.get("virtualDevicesSupportedCapacities", &CSystem::getVirtualDevicesSupportedCapacities, kUnknown);
}

Answer CSystem::getBinding(const Words& words) const {
  const auto asks = [&words](std::string_view query) { return shared::equalsIgnoringCase(words[2], query); };
  if (asks("NetworkInterfaces"))
    return getNetworkInterfaces(/*includeLoopback*/ true);
  if (asks("NetworkInterfacesWithoutLoopback"))
    return getNetworkInterfaces(/*includeLoopback*/ false);
  if (asks("platformIsWindows"))
    return platformIs("windows");
  if (asks("platformIsLinux"))
    return platformIs("linux");
  if (asks("platformIsMac"))
    return platformIs("mac");
  return generateError("unsupported binding query : " + words[2]);
}

Answer CSystem::getSystemInformation() const {
  CDataContainer information;
  information.set("runningPlatform", m_runningInformation->getOperatingSystemName());
  information.set("virelo", m_runningInformation->getSoftwareVersion());
  information.set("startupTime", m_runningInformation->getStartupDateTime());
  information.set("executablePath", m_runningInformation->getExecutablePath());
  information.set("serverReady", m_runningInformation->isServerFullyLoaded());
  if (shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>()->getDeveloperMode())
    information.set("developerMode", "true");
  return generateSuccess(std::move(information));
}

Answer CSystem::getCurrentTime() const {
  return generateSuccess("now", shared::currentTime::Provider().now());
}

Answer CSystem::getVirtualDevicesSupportedCapacities() const {
  static const auto capacities = describeVirtualDeviceCapacities();
  return generateSuccess("capacities", capacities);
}

Answer CSystem::getSerialPorts() const {
  const auto ports = shared::CPeripherals::getSerialPorts();
  CDataContainer names;
  for (const auto& [path, name] : *ports)
    names.set(path, name, kWholeName);
  return generateSuccess(std::move(names));
}

Answer CSystem::getSupportedTimezones() const {
  CDataContainer zones;
  for (const auto& id : m_timezoneDatabase->allIds())
    zones.set(id, id, kWholeName);
  return generateSuccess(std::move(zones));
}

}  // namespace web::rest::service
