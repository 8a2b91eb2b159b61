/*
 * Runs the system plugin inside a plugin host and drives it through the gateway, as the rest of
 * the server would. Requests are asynchronous, so the tests wait on a callback, poll the database,
 * or stop the manager before they read the stored values, the captured log and the recorded shell
 * commands. The fixture repeats its tests on both database engines; the fatal error test stands
 * apart with a host of its own.
 */
#include <gmock/gmock.h>

#include "server/callback/SynchronousCallback.h"
#include "server/database/IPluginRequester.h"
#include "server/pluginSystem/IInstance.h"
#include "server/pluginSystem/Requests.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/plugins/PluginHost.h"

namespace pluginSystem {
namespace {

using namespace testing;
using callback::CSynchronousCallback;
using shared::CDataContainer;
using support::eventually;

const boost::posix_time::seconds kPatience(30);

// Builds the configuration as flat dotted paths. The increment measure is requested for whatever
// capacity is given, so that the test can see which ones honour it. For "switch" the last key ends
// in "selectCapacity.content.switch.content.measureType".
CDataContainer standardCapacity(const std::string& capacity) {
  const std::string choice = "capacity.content.standardCapacity.content.selectCapacity.";
  return CDataContainer({{"capacity.activeSection", "standardCapacity"},
                         {choice + "activeSection", capacity},
                         {choice + "content." + capacity + ".content.measureType", "Increment"}});
}

// The list is passed on as raw comma-separated text; splitting and trimming it is left to the
// plugin.
CDataContainer customEnum(const std::string& valueList) {
  return CDataContainer(
      std::map<std::string, std::string>{{"capacity.activeSection", "customEnumCapacity"},
                                         {"capacity.content.customEnumCapacity.content.valueList", valueList}});
}

class SystemPlugin : public TestWithParam<support::Engine> {
protected:
  // The manager's start does not prove that the plugin has declared its keywords, so this also
  // polls until "restart" is stored. Tests that look up keywords or create devices must call it
  // first.
  void start() {
    m_host.manager()->start(kPatience);
    ASSERT_TRUE(eventually([&] { return m_host.rows("SELECT id FROM Keyword WHERE name = 'restart'").size() == 1; }));
  }

  /// The error, or nothing.
  std::string create(const std::string& name, const CDataContainer& configuration,
                     const std::string& type = "virtualDeviceType") {
    // The device is added before the request, which refers to it by name only.
    m_host.addDevice(name, m_id);
    const auto callback = boost::make_shared<CSynchronousCallback<std::string>>();
    m_host.gateway()->sendManuallyDeviceCreationRequest(m_id, CManuallyDeviceCreationData(name, type, configuration),
                                                        callback);
    // Blocks until the plugin replies, which turns the asynchronous request into a plain return
    // value.
    return callback->waitForResult(kPatience).value().ErrorMessage;
  }

  // Takes the first keyword of the device, so it must exist already: tests assert that the
  // creation succeeded before they call this.
  boost::shared_ptr<database::entities::CKeyword> keywordOf(const std::string& device) const {
    return m_host.layer()->getKeywordManager()->getKeywords(m_host.deviceId(m_id, device)).at(0);
  }

  // Declared before the host so that it captures from the host's construction on and outlives it.
  // The identifier below is read from the host and must stay after it.
  support::CLogCapture m_log{shared::LogPriority::information};
  support::CPluginHost m_host{GetParam()};
  const int m_id = m_host.provider()->getPluginRequester()->getSystemInstance()->id();
};
INSTANTIATE_ON_BOTH_ENGINES(SystemPlugin);

TEST_P(SystemPlugin, PowersOffAndReboots) {
  start();
  EXPECT_EQ(m_host.manager()->getRunningInstance(m_id)->about()->toString(), "system v1.0.0 by Virelo team ()");

  m_host.gateway()->sendCommandAsync(m_host.keywordId(m_id, "restart", "system"), "");
  m_host.gateway()->sendCommandAsync(m_host.keywordId(m_id, "shutdown", "system"), "");
  // Stopping comes before the checks because the commands were only queued. Both must still be
  // carried out, in the order sent, before the plugin records "Stopped".
  m_host.manager()->stop();

  EXPECT_THAT(m_host.shellCommands(), ElementsAre("shutdown --reboot now", "shutdown --poweroff now"));
  EXPECT_THAT(m_host.values(m_id, "state", "pluginState"), ElementsAre("Running", "Stopped"));
}

TEST_P(SystemPlugin, CreatesAVirtualDeviceOfEachStandardCapacity) {
  start();
  // Only capacities whose keyword has a different name are listed here; the loop below adds the
  // others under their own name.
  std::map<std::string, std::string> names{{"apparentpower", "ApparentPower"},
                                           {"armingAlarm", "armAlarm"},
                                           {"batteryLevel", "battery"},
                                           {"cameraMove", "camera"},
                                           {"colorrgb", "ColorRGB"},
                                           {"colorrgbw", "ColorRGBW"},
                                           {"count", "counter"},
                                           {"curtain", "state"},
                                           {"dimmable", "state"},
                                           {"rainrate", "rainRate"},
                                           {"switch", "state"},
                                           {"upDownStop", "UpDownStop"},
                                           {"weathercondition", "weatherCondition"}};
  for (const auto* capacity :
       {"current",      "direction", "distance", "duration",    "energy",   "event", "frequency", "humidity",
        "illumination", "load",      "power",    "powerFactor", "pressure", "rain",  "rssi",      "speed",
        "temperature",  "text",      "uv",       "voltage",     "volume",   "weight"})
    names.emplace(capacity, capacity);

  for (const auto& [capacity, name] : names) {
    SCOPED_TRACE(capacity);
    // Each device is named after its capacity, which keeps them apart although several share the
    // keyword name "state".
    ASSERT_EQ(create(capacity, standardCapacity(capacity)), "");
    const auto keyword = keywordOf(capacity);
    EXPECT_EQ(keyword->name(), name);
    EXPECT_EQ(keyword->capacityName(), capacity);
    EXPECT_EQ(keyword->accessMode().toString(), "GetSet");
    // Compares two truths, so it fails both ways: "rain" must keep the requested increment, and
    // "temperature" must not.
    EXPECT_EQ(keyword->measure().toString() == "Increment",
              capacity == "count" || capacity == "energy" || capacity == "rain");
    // Creation stores one initial value, except for an event, which has no state to start from.
    EXPECT_THAT(m_host.values(m_id, name, capacity), SizeIs(capacity == "event" ? 0 : 1));
  }
}

TEST_P(SystemPlugin, CreatesAndCommandsAnEnumerationOfTheUsers) {
  start();
  // Blanks around the values are trimmed and the empty entry between the two commas is dropped,
  // while the order is kept.
  ASSERT_EQ(create("mode", customEnum(" day , night,,away ")), "");
  EXPECT_EQ(keywordOf("mode")->typeInfo().serialize(), R"({"name":"CustomEnum","values":["day","night","away"]})");

  m_host.gateway()->sendCommandAsync(keywordOf("mode")->id(), "away");
  m_host.manager()->stop();

  // The first value of the list, "day", is the initial state, and the command adds "away" after
  // it.
  EXPECT_THAT(m_host.values(m_id, "state", "mode"), ElementsAre("day", "away"));
  EXPECT_TRUE(m_log.contains("Received command for virtual device from Virelo : mode.state=away"));
  // A command to a virtual device only changes its stored state and must never reach the shell.
  EXPECT_THAT(m_host.shellCommands(), IsEmpty());
}

TEST_P(SystemPlugin, AnswersAnErrorToWhatItCannotDo) {
  start();
  EXPECT_EQ(create("a", standardCapacity("switch"), "otherType"), "Virtual device creation failed");
  EXPECT_EQ(create("b", standardCapacity("teleporter")), "Virtual device creation failed");
  EXPECT_EQ(create("c", {}), "Virtual device creation failed");
  // The caller gets the same answer for all three failures, so the log is what tells a wrong type
  // from an unsupported capacity.
  EXPECT_TRUE(m_log.contains("Unable to create virtual device a, Wrong device type"));
  EXPECT_TRUE(m_log.contains("device b, Unable to create virtual device : Unsupported device type"));

  const auto callback = boost::make_shared<CSynchronousCallback<CDataContainer>>();
  // A query the plugin does not handle must still end in an error, rather than leave the caller
  // waiting until the timeout.
  m_host.gateway()->sendBindingQueryRequest(m_id, CBindingQueryData("q"), callback);
  EXPECT_EQ(callback->waitForResult(kPatience).value().ErrorMessage, "The target did not answer the callback");

  // An extra query has no callback: its failure is read from the task once that has finished.
  const auto task =
      m_host.gateway()->sendExtraQueryAsync(m_id, boost::make_shared<CExtraQueryData>("scan", CDataContainer(), ""));
  EXPECT_EQ(m_host.finishedTask(task)->getException(), "The System plugin has no extra query scan");
}

TEST(SystemPluginThread, ReportsAFatalErrorAsACrash) {
  support::CPluginHost host;
  // The trigger uses SQLite syntax and must exist before the start, as it makes the plugin fail
  // when its own device is inserted.
  host.execute(
      "CREATE TRIGGER broken BEFORE INSERT ON Device WHEN new.name = 'system' BEGIN SELECT RAISE(FAIL, 'no room'); "
      "END");
  const auto id = host.provider()->getPluginRequester()->getSystemInstance()->id();

  host.manager()->start(kPatience);

  // The failure happens on the plugin's side after the start, so the state is read only once the
  // instance is no longer running. The database's own text must survive into the message.
  ASSERT_TRUE(eventually([&] { return !host.manager()->isInstanceRunning(id); }));
  const auto state = host.manager()->getInstanceFullState(id);
  EXPECT_EQ(state.get<std::string>("state"), "Error");
  EXPECT_THAT(state.get<std::string>("messageId"), HasSubstr("no room"));
}

}  // namespace
}  // namespace pluginSystem
