/*
 * Answers a script's questions about the server and its surroundings as text. get() passes the key
 * to lookUp, which fetches the value anew and formats it, and turns a CException into a log entry
 * and an empty string.
 */
#include "server/automation/script/GeneralInfo.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include "server/IRunningInformation.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace automation::script {

using shared::script::vScriptApi::EInfoKey;

namespace {

// The classic locale keeps the decimal point whatever the system's language. The stream's default
// of six significant digits applies: 48.856613 gives 48.8566.
std::string formatNumber(double number) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << number;
  return text.str();
}

std::string formatTime(const boost::posix_time::ptime& time) {
  const auto ofDay = time.time_of_day();
  // The fill character stays set, but a width holds for one output only and is therefore repeated:
  // 7:05 gives 07:05.
  return shared::concat(std::setfill('0'), std::setw(2), ofDay.hours(), ':', std::setw(2), ofDay.minutes());
}

// Looked up at each use, so the service need not be registered before one of its keys is asked
// for.
boost::shared_ptr<IRunningInformation> runningInformation() {
  return shared::CServiceLocator::instance().get<IRunningInformation>();
}

}  // namespace

// The daylight provider gets the member, as the parameter has been moved from; both share one
// location.
CGeneralInfo::CGeneralInfo(boost::shared_ptr<shared::ILocation> location,
                           const dateTime::ITimeZoneProvider& timeZoneProvider,
                           const shared::currentTime::CProvider& clock)
    : m_location(std::move(location)), m_dayLight(m_location, timeZoneProvider, clock) {}

std::string CGeneralInfo::get(EInfoKey key) const {
  try {
    return lookUp(key);
  } catch (const shared::exception::CException& error) {
    const bool isDayLight = key == EInfoKey::kSunrise || key == EInfoKey::kSunset;
    // Only an empty result for sunrise or sunset earns the hint about the location. A day without
    // sunrise is logged with its own message.
    if (isDayLight && dynamic_cast<const shared::exception::CEmptyResult*>(&error)) {
      VIRELO_LOG(error) << "General info, get " << (key == EInfoKey::kSunrise ? "sunrise" : "sunset")
                        << " : daylight is not available (do you set your location ?)";
    } else {
      VIRELO_LOG(error) << "General info, get " << key << " returning error : " << error.what();
    }
    return {};
  }
}

std::string CGeneralInfo::lookUp(EInfoKey key) const {
  switch (key) {
    case EInfoKey::kSunrise:
      return formatTime(m_dayLight.getSunriseTime());
    case EInfoKey::kSunset:
      return formatTime(m_dayLight.getSunsetTime());
    case EInfoKey::kLatitude:
      return formatNumber(m_location->latitude());
    case EInfoKey::kLongitude:
      return formatNumber(m_location->longitude());
    case EInfoKey::kAltitude:
      return formatNumber(m_location->altitude());
    case EInfoKey::kVireloServerOS:
      return runningInformation()->getOperatingSystemName();
    case EInfoKey::kVireloServerVersion:
      return runningInformation()->getSoftwareVersion().serialize();
  }
  // Reached by a key that no case handles.
  throw shared::exception::COutOfRange(shared::concat("Key ", key, " doesn't exist"));
}

}  // namespace automation::script
