/*
 * Starts the server's location against a local HTTP server that plays the detection service, and
 * checks the resulting coordinates, the stored status and the log. start() builds a new detector
 * and location on the same configuration, so a second call in a test acts as a restart.
 * startAndWaitFor() sets the answer before the start and returns once the detector is done, so
 * that the results can be compared.
 */
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "server/location/IpApiAutoLocation.h"
#include "server/location/Location.h"
#include "support/Expectations.h"
#include "support/HttpServer.h"
#include "support/LogCapture.h"
#include "support/dataAccessLayer/TestData.h"

namespace {

using support::CHttpServer;

class Location : public testing::Test {
protected:
  /// What a start of the server does.
  location::CLocation start() {
    m_autoLocation = boost::make_shared<location::CIpApiAutoLocation>(m_service.url("/"));
    return {m_data.layer()->getConfigurationManager(), m_autoLocation};
  }

  location::CLocation startAndWaitFor(const std::string& answer) {
    m_service.serve("/json/", {answer});
    auto house = start();
    m_autoLocation->waitForAnswer();
    return house;
  }

  std::string status() const {
    return m_data.layer()->getConfigurationManager()->getLocation().get<std::string>("status");
  }

  // Members are destroyed in reverse order: the detector goes first, while the service, the data
  // and the log capture still exist.
  support::CLogCapture m_log;
  support::CTestData m_data;
  CHttpServer m_service;
  boost::shared_ptr<location::CIpApiAutoLocation> m_autoLocation;
};

TEST_F(Location, IsDetectedOnceAndKept) {
  const auto house = startAndWaitFor(R"({"status":"success","lat":-33.87,"lon":151,"timezone":"Australia/Sydney"})");
  EXPECT_EQ(status(), "autoDetected");
  EXPECT_EQ(house.latitude(), -33.87);
  EXPECT_EQ(house.longitude(), 151);

  // The second start is offered another place but must keep the stored one without asking, hence
  // the single request below.
  EXPECT_EQ(startAndWaitFor(R"({"status":"success","lat":1,"lon":2,"timezone":"Asia/Tokyo"})").latitude(), -33.87);
  ASSERT_EQ(m_service.requests().size(), 1U);
  EXPECT_EQ(m_service.requests()[0].target, "/json/?fields=status,lat,lon,timezone");
}

TEST_F(Location, StaysTheDefaultAfterABadAnswer) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"status":"fail","message":"private range"})", "127.0.0.1 service failed with error : private range"},
      {R"({"status":"fail"})", "127.0.0.1 service failed with error : "},
      {R"({"status":"odd"})", R"(127.0.0.1 service returned unknown error : {"status":"odd"})"},
      {R"({"status":"success"})", "Invalid parameter lat : is not found"},
      {R"({"status":"success","lat":"north","lon":2,"timezone":"Asia/Tokyo"})", "bad lexical cast"},
      {"<html>", ""}};
  // A failure must leave the status at default, or the next start would not ask the service and
  // its case would test nothing.
  for (const auto& [answer, reason] : cases) {
    EXPECT_EQ(startAndWaitFor(answer).latitude(), 48.853);
    const auto warning = std::string("Unable to get location via 127.0.0.1 service : ") + reason;
    EXPECT_EQ(m_log.texts().back().substr(0, warning.size()), warning);
    EXPECT_EQ(status(), "default");
  }
}

TEST_F(Location, ASilentServiceIsAbandonedAtTheStop) {
  m_service.serve("/json/", {"", 200, CHttpServer::Delivery::silent});
  // The returned location is dropped at once, so it cannot keep the detector alive past the
  // reset() below.
  start();
  // The request must be under way, or the reset would have nothing to abandon.
  ASSERT_TRUE(support::eventually([this] { return !m_service.requests().empty(); }));
  m_autoLocation.reset();
  EXPECT_FALSE(m_log.contains("Unable to get location")) << "it waited for the time-out";
}

}  // namespace
