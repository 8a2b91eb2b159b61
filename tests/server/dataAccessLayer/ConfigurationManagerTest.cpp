/*
 * Checks on both engines how the server's configuration is read, saved, reset and told to
 * subscribers. The fixture subscribes before each test, and its subscriber compares what it is
 * given with what the manager returns at that moment, then records the location's status. The
 * tests read these statuses as a trace of the saves, in order, in which a refused document leaves
 * no entry. Rows written or damaged by SQL stand for a database changed beneath the manager.
 */
#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "support/Expectations.h"
#include "support/dataAccessLayer/TestData.h"

namespace dataAccessLayer {
namespace {

using shared::CDataContainer;
using support::messageOf;
using testing::ElementsAre;
using testing::IsEmpty;

class Configuration : public support::CDataOnBothEngines {
protected:
  Configuration() {
    // The manager must already return the new document when it calls its subscribers, or this
    // comparison fails in the tests that save. m_manager is bound before the constructor's body
    // runs.
    m_manager.subscribeOnServerConfigurationChanged([this](const auto& configuration) {
      EXPECT_EQ(*configuration, *m_manager.getServerConfiguration());
      m_announcedStatuses.push_back(configuration->template get<std::string>("location.status"));
    });
  }

  template <typename T>
  void saveWith(const char* path, const T& value) {
    auto configuration = *m_manager.getServerConfiguration();
    configuration.set(path, value);
    m_manager.saveServerConfiguration(configuration);
  }

  void detectOslo() {
    m_manager.saveAutoDetectedLocation(
        CDataContainer(R"({"latitude":59.9,"longitude":10.7,"altitude":23,"timezone":"Europe/Oslo"})"));
  }

  IConfigurationManager& m_manager = *m_data.layer()->getConfigurationManager();
  std::vector<std::string> m_announcedStatuses;
};
INSTANTIATE_ON_BOTH_ENGINES(Configuration);

TEST_P(Configuration, WhatIsStoredLiesOverTheDefaults) {
  EXPECT_EQ(*m_manager.getServerConfiguration(), CDataContainer(R"({"firstStart":true,
      "location":{"status":"default","latitude":48.853,"longitude":2.35,"altitude":0.0,"timezone":"Europe/Paris"},
      "basicAuthentication":{"active":false,"user":"admin","password":""}})"));

  // The row is written behind a manager that has already answered once, so the next read has to
  // see it. It holds the latitude alone, as text: 1.5 comes from the row, the time zone and the
  // user from the defaults.
  m_data.execute(R"(INSERT INTO Configuration (section, value) VALUES ('server', '{"location":{"latitude":"1.5"}}'))");
  EXPECT_EQ(m_manager.getLocation().get<double>("latitude"), 1.5);
  EXPECT_EQ(m_manager.getLocation().get<std::string>("timezone"), "Europe/Paris");
  EXPECT_EQ(m_manager.getBasicAuthentication().get<std::string>("user"), "admin");
  EXPECT_EQ(m_manager.getDatabaseVersion(), "5.1.0");
}

TEST_P(Configuration, ADetectedLocationGivesWayToTheUsers) {
  saveWith("firstStart", false);
  detectOslo();
  EXPECT_EQ(m_manager.getLocation().get<double>("altitude"), 23);
  saveWith("basicAuthentication.active", true);
  saveWith("location.timezone", "UTC");
  detectOslo();

  EXPECT_EQ(m_manager.getLocation().get<std::string>("timezone"), "UTC");
  // Saving firstStart leaves the location at default, the first detection makes it autoDetected,
  // the change of authentication keeps that, and the new time zone makes it userDefined. The
  // second detection adds no fifth entry and leaves UTC in place.
  EXPECT_THAT(m_announcedStatuses, ElementsAre("default", "autoDetected", "autoDetected", "userDefined"));
}

TEST_P(Configuration, TheSamePlaceWithoutAStatusKeepsTheStoredOne) {
  saveWith("location.altitude", 35);
  m_manager.saveServerConfiguration(
      CDataContainer(R"({"location":{"latitude":48.853,"longitude":2.35,"altitude":35,"timezone":"Europe/Paris"}})"));
  EXPECT_THAT(m_announcedStatuses, ElementsAre("userDefined", "userDefined"));
}

TEST_P(Configuration, AResetKeepsOnlyFirstStart) {
  saveWith("firstStart", false);
  saveWith("basicAuthentication.active", true);
  m_manager.resetServerConfiguration();
  EXPECT_FALSE(m_manager.getServerConfiguration()->get<bool>("firstStart"));
  EXPECT_FALSE(m_manager.getBasicAuthentication().get<bool>("active"));
  EXPECT_EQ(m_announcedStatuses.back(), "default");

  // Coming from Oslo, the reset brings back the default latitude but is told as userDefined,
  // whereas the first reset, which found the default location in place, was told as default.
  detectOslo();
  m_manager.resetServerConfiguration();
  EXPECT_EQ(m_manager.getLocation().get<double>("latitude"), 48.853);
  EXPECT_EQ(m_announcedStatuses.back(), "userDefined");
}

TEST_P(Configuration, ADocumentThatDoesNotFitIsNotWritten) {
  EXPECT_THROW(saveWith("basicAuthentication", 1), shared::exception::CInvalidParameter);
  EXPECT_THROW(saveWith("firstStart", std::vector{1}), shared::exception::CInvalidParameter);
  EXPECT_THROW(m_manager.saveServerConfiguration({}), shared::exception::CInvalidParameter);
  EXPECT_ANY_THROW(saveWith("location.latitude", std::numeric_limits<double>::quiet_NaN()));

  EXPECT_THAT(m_data.rows("SELECT * FROM Configuration WHERE section = 'server'"), IsEmpty());
  EXPECT_THAT(m_announcedStatuses, IsEmpty());
}

TEST_P(Configuration, AFailedReadNeverTurnsTheLoginOff) {
  saveWith("basicAuthentication.active", true);
  // The defaults have the login off, so a read that fell back on them after a failure would let
  // anyone in; an exception has to come out instead.
  m_data.execute("UPDATE Configuration SET lastModificationDate = 'damaged'");
  EXPECT_THROW(m_manager.getBasicAuthentication(), database::CDatabaseException);
  m_data.execute("DROP TABLE Configuration");
  EXPECT_THROW(m_manager.getBasicAuthentication(), database::CDatabaseException);
}

TEST_P(Configuration, ASubscribersExceptionReachesTheSaverAfterTheWrite) {
  m_manager.subscribeOnServerConfigurationChanged([](const auto&) { throw std::runtime_error("refused"); });
  EXPECT_EQ(messageOf([&] { saveWith("firstStart", false); }), "refused");
  EXPECT_FALSE(m_manager.getServerConfiguration()->get<bool>("firstStart"));
}

TEST_P(Configuration, ExternalSectionsAreKeptApartFromTheServers) {
  saveWith("firstStart", false);
  // An external section may bear the name "server" without reading or changing the server's own
  // document.
  EXPECT_EQ(m_manager.getExternalConfiguration("server"), std::nullopt);
  m_manager.saveExternalConfiguration("server", CDataContainer(R"({ "language": "fr" })"));
  EXPECT_EQ(m_manager.getExternalConfiguration("server"), R"({"language":"fr"})");
  EXPECT_FALSE(m_manager.getServerConfiguration()->exists("language"));
}

}  // namespace
}  // namespace dataAccessLayer
