/*
 * Checks a plugin's quality indicator against event histories written straight into
 * PluginEventLogger. The expected figures fit the mean running time per crash as a percentage of
 * 2160 hours (ninety days), with -1 while there is too little history to judge. A qualifier keeps
 * its result until an event is signalled to it, so each rewritten history is read by a new one or
 * after a signal.
 */
#include <boost/date_time/posix_time/time_formatters_limited.hpp>
#include <gtest/gtest.h>

#include "server/database/Transaction.h"
#include "server/pluginSystem/Qualifiers.h"
#include "server/pluginSystem/internalPlugin/Information.h"
#include "support/dataAccessLayer/TestData.h"

namespace pluginSystem {
namespace {

using boost::posix_time::hours;
using boost::posix_time::seconds;

class IndicatorQualifier : public testing::Test {
protected:
  void addEvent(const char* type, const boost::posix_time::ptime& date, const char* version = "1.0.0") const {
    m_data.execute(
        "INSERT INTO PluginEventLogger (eventDate, pluginName, pluginVersion, eventType, message) VALUES ('" +
        to_iso_string(date) + "', 'system', '" + version + "', '" + type + "', '')");
  }

  /// One run that ends well, after so many that crashed.
  void setHistory(int runningHours, int crashes) const {
    database::CTransaction transaction(*m_data.provider());
    m_data.execute("DELETE FROM PluginEventLogger");
    auto date = m_start;
    addEvent("Unload", date += seconds(1));
    for (int crash = 0; crash < crashes; ++crash) {
      addEvent("Load", date += seconds(1));
      addEvent("Crash", date += seconds(1));
    }
    // The hour before this load is downtime and must not count: 95 hours of running would
    // otherwise reach 96 and give 100 instead of -1.
    addEvent("Load", date += hours(1));
    addEvent("Unload", date += hours(runningHours));
    // Neither of these crashes may count: one is a hundred days old, the other belongs to another
    // version. Either would turn the 100 expected for 96 hours into 4.
    addEvent("Crash", m_start - hours(24 * 20));
    addEvent("Crash", date, "0.9.0");
    transaction.commit();
  }

  CIndicatorQualifier newQualifier() const {
    return {m_data.provider()->getPluginEventLoggerRequester(), m_data.layer()->getEventLogger()};
  }

  support::CTestData m_data;
  const internalPlugin::CInformation m_plugin;
  const boost::posix_time::ptime m_start = boost::posix_time::second_clock::local_time() - hours(24 * 80);
};

TEST_F(IndicatorQualifier, RatesThisVersionsLastNinetyDays) {
  // With one crash, 151 hours make 6.99, cut to 6 and unsafe, while 152 make 7.04, so 7 and safe.
  // Twenty crashes are enough to judge without 96 hours of running.
  const struct {
    int hours, crashes, indicator;
    bool isSafe;
  } cases[] = {{0, 0, -1, true},    {0, 19, -1, true},  {95, 0, -1, true},  {96, 0, 100, true},
               {100, 1, 4, false},  {151, 1, 6, false}, {152, 1, 7, true},  {2160, 3, 33, true},
               {3000, 1, 99, true}, {0, 20, 0, false},  {200, 25, 0, false}};
  for (const auto& expected : cases) {
    SCOPED_TRACE(testing::Message() << expected.hours << " hours, " << expected.crashes << " crashes");
    setHistory(expected.hours, expected.crashes);
    auto qualifier = newQualifier();
    EXPECT_EQ(qualifier.getQualityIndicator(m_plugin), expected.indicator);
    EXPECT_EQ(qualifier.isSafe(m_plugin), expected.isSafe);
  }
}

TEST_F(IndicatorQualifier, ComputesAgainOnlyAfterAnEvent) {
  auto qualifier = newQualifier();
  EXPECT_EQ(qualifier.getQualityIndicator(m_plugin), -1);
  setHistory(100, 0);
  // The new rows go unnoticed here because nothing was signalled.
  EXPECT_EQ(qualifier.getQualityIndicator(m_plugin), -1);
  qualifier.signalLoad(m_plugin);
  EXPECT_EQ(qualifier.getQualityIndicator(m_plugin), 100);
  qualifier.signalCrash(m_plugin, "oops");
  EXPECT_EQ(qualifier.getQualityIndicator(m_plugin), 4);
}

}  // namespace
}  // namespace pluginSystem
