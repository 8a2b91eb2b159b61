/*
 * Computes sunrise and sunset from the date and location with a short series of orbital formulas.
 * today() holds the result for the current date and works it out again when the date changes.
 * riseAndSet gets the sun's place from sunPosition and yields hours in universal time, which
 * toLocalTime turns into local times.
 */
#include "server/automation/script/DayLightProvider.h"

#include <cmath>

#include <boost/date_time/local_time/local_date_time.hpp>

#include "shared/exception/Exception.h"

namespace automation::script {
namespace {

// Angles are in degrees, and a day is counted from 31 December 1999, 0:00 UT.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kDegreesPerHour = 15;

double sine(double angle) {
  return std::sin(angle * kRadiansPerDegree);
}

double cosine(double angle) {
  return std::cos(angle * kRadiansPerDegree);
}

// Takes both coordinates to find the right quadrant; the result lies between -180 and 180.
double angleOf(double y, double x) {
  return std::atan2(y, x) * kDegreesPerRadian;
}

// Brings an angle into 0 to 360: -30 gives -30 + 360 = 330, and 725 gives 5.
double normalise(double angle) {
  return angle - 360 * std::floor(angle / 360);
}

// Brings an angle into -180 to 180: 350 becomes 530, then 170, then -10.
double normaliseAroundZero(double angle) {
  return normalise(angle + 180) - 180;
}

struct SunPosition {
  double rightAscension;
  double declination;
  double distance;  // in astronomical units
};

SunPosition sunPosition(double day) {
  const double meanAnomaly = normalise(356.047 + 0.9856002585 * day);
  const double perihelion = 282.9404 + 0.0000470935 * day;
  const double eccentricity = 0.016709 - 0.000000001151 * day;
  // Approximates Kepler's equation in one step, which the small eccentricity allows. The
  // correction arises in radians, hence the factor; at an anomaly of 90 it is about 0.96 degrees.
  const double eccentricAnomaly =
      meanAnomaly + eccentricity * kDegreesPerRadian * sine(meanAnomaly) * (1 + eccentricity * cosine(meanAnomaly));
  const double orbitX = cosine(eccentricAnomaly) - eccentricity;
  const double orbitY = std::sqrt(1 - eccentricity * eccentricity) * sine(eccentricAnomaly);
  // May exceed 360, which does no harm because only its sine and cosine are used.
  const double eclipticLongitude = angleOf(orbitY, orbitX) + perihelion;

  const double obliquity = 23.4393 - 0.0000003563 * day;
  // Turns the direction from the plane of the ecliptic to that of the equator, about their common
  // x axis.
  const double x = cosine(eclipticLongitude);
  const double y = sine(eclipticLongitude) * cosine(obliquity);
  const double z = sine(eclipticLongitude) * sine(obliquity);
  return {angleOf(y, x), angleOf(z, std::hypot(x, y)), std::hypot(orbitX, orbitY)};
}

/// Counted from 0:00 UT of the date, so either may be negative or above 24.
struct UniversalHours {
  double rise;
  double set;
};

UniversalHours riseAndSet(const boost::gregorian::date& date, double latitude, double longitude) {
  const auto dayNumber = (date - boost::gregorian::date(1999, 12, 31)).days();
  // East is positive: at longitude 90, local noon falls a quarter of a day early, at 0.25 or 6:00
  // UT.
  const double localNoon = static_cast<double>(dayNumber) + 0.5 - longitude / 360;
  const double siderealTime = normalise(818.9874 + 0.985647352 * localNoon + 180 + longitude);
  const auto sun = sunPosition(localNoon);
  // Without the wrap, angles of 359 and 1 would differ by 358 and put the passage near -11.9
  // hours; wrapped to -2, they give 12.13.
  const double passageSouth = 12 - normaliseAroundZero(siderealTime - sun.rightAscension) / kDegreesPerHour;

  // The upper limb counts, and the air lifts it by 35 minutes of arc.
  const double altitude = -35.0 / 60 - 0.2666 / sun.distance;
  const double cosineOfHourAngle =
      (sine(altitude) - sine(latitude) * sine(sun.declination)) / (cosine(latitude) * cosine(sun.declination));
  // Beyond 1 the sun stays down all day, below -1 it stays up. The negated test also refuses NaN.
  if (!(std::abs(cosineOfHourAngle) < 1))
    throw shared::exception::CInvalidParameter("Unable to compute sunrise time");
  // On the equator at an equinox the angle is about 90.85 degrees, so half a day lasts 6.06 hours.
  const double halfDay = std::acos(cosineOfHourAngle) * kDegreesPerRadian / kDegreesPerHour;
  return {passageSouth - halfDay, passageSouth + halfDay};
}

}  // namespace

CDayLightProvider::CDayLightProvider(boost::shared_ptr<shared::ILocation> location,
                                     const dateTime::ITimeZoneProvider& timeZoneProvider,
                                     const shared::currentTime::CProvider& clock)
    : m_location(std::move(location)), m_timeZone(timeZoneProvider.get()), m_clock(clock) {}

CDayLightProvider::Day CDayLightProvider::today() const {
  const std::lock_guard lock(m_mutex);
  const auto date = m_clock.now().date();
  // If the computation throws, the stored day is unchanged and the next call tries again. A
  // changed location shows only with the next date.
  if (!m_lastDay || m_lastDay->date != date) {
    const auto hours = riseAndSet(date, m_location->latitude(), m_location->longitude());
    m_lastDay = Day{date, toLocalTime(date, hours.rise), toLocalTime(date, hours.set)};
  }
  return *m_lastDay;
}

boost::posix_time::ptime CDayLightProvider::toLocalTime(const boost::gregorian::date& date,
                                                        double universalHours) const {
  // Rounds down on both sides of midnight: -0.01 hours is -0.6 minutes and becomes -1, thus 23:59
  // the day before, where a plain cast would give 0:00.
  const boost::posix_time::minutes sinceMidnight(static_cast<long>(std::floor(universalHours * 60)));
  return boost::local_time::local_date_time(boost::posix_time::ptime(date) + sinceMidnight, m_timeZone).local_time();
}

}  // namespace automation::script
