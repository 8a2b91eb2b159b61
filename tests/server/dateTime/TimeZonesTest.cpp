/*
 * Checks the table of time zones, the moments at which zones change their offset, and the provider
 * that picks the zone named in the server configuration. The first two tests look zones up by id;
 * the third saves one setting after another and asks the same provider again each time.
 */
#include <boost/date_time/local_time/local_date_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "server/dateTime/TimeZoneProvider.h"
#include "shared/dateTime/IsoTime.h"
#include "support/dataAccessLayer/TestData.h"

namespace {

using shared::dateTime::fromIsoString;
using shared::dateTime::toIsoString;

TEST(TimeZones, EveryLineOfTheTableIsAZone) {
  const dateTime::CTimeZoneDatabase zones;
  const auto ids = zones.allIds();
  EXPECT_EQ(ids.size(), 382U);
  for (const auto& id : ids)
    EXPECT_TRUE(zones.fromId(id)) << id;
  EXPECT_FALSE(zones.fromId("UTC") || zones.fromId("") || zones.fromId("Europe"));
}

// Pairs a second apart pin the change itself: Paris goes from 01:59:59 at UTC+1 to 03:00:00 at
// UTC+2. Godthab goes from 22:59:59 at UTC-2 to midnight at UTC-1, so its date changes with the
// offset.
TEST(TimeZones, ChangeAtTheRightMoment) {
  const struct {
    const char *id, *utc, *local;
  } cases[] = {{"Europe/Paris", "20240331T005959", "20240331T015959"},
               {"Europe/Paris", "20240331T010000", "20240331T030000"},
               {"Australia/Sydney", "20240101T000000", "20240101T110000"},
               {"Europe/Istanbul", "20240101T000000", "20240101T030000"},
               {"Europe/Dublin", "20240701T000000", "20240701T010000"},
               // These two change at an hour outside the day that their rule names.
               {"Asia/Jerusalem", "20240328T235959", "20240329T015959"},
               {"Asia/Jerusalem", "20240329T000000", "20240329T030000"},
               {"America/Godthab", "20250330T005959", "20250329T225959"},
               {"America/Godthab", "20250330T010000", "20250330T000000"}};
  for (const auto& [id, utc, local] : cases) {
    // The constructor takes a UTC time, and local_time() applies the offset in force at that
    // moment.
    const boost::local_time::local_date_time time(fromIsoString(utc), dateTime::CTimeZoneProviderFromId(id).get());
    EXPECT_EQ(toIsoString(time.local_time()), local) << id;
  }
}

TEST(TimeZones, TheProviderFollowsTheConfiguration) {
  const support::CTestData data;
  const auto configuration = data.layer()->getConfigurationManager();
  const dateTime::CTimeZoneProvider provider(configuration, boost::make_shared<dateTime::CTimeZoneDatabase>(),
                                             "Asia/Tokyo");
  const auto zoneAfterSaving = [&](const char* id) {
    // A copy is changed and saved as a whole, so the other settings keep their values.
    auto settings = *configuration->getServerConfiguration();
    settings.set("location.timezone", id);
    configuration->saveServerConfiguration(settings);
    return provider.get();
  };

  EXPECT_EQ(provider.get()->std_zone_abbrev(), "CET");
  // The base offset leaves daylight saving out, so -5 holds in summer too.
  EXPECT_EQ(zoneAfterSaving("America/New_York")->base_utc_offset().hours(), -5);
  EXPECT_EQ(zoneAfterSaving("")->std_zone_abbrev(), "JST");
  // An id that the table lacks gives a null zone and no exception.
  EXPECT_FALSE(zoneAfterSaving("Moon/Tranquility"));
}

}  // namespace
