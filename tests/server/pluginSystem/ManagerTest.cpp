/*
 * Runs the manager against real child processes and a SQLite database, and checks what is left in
 * the states, the event tables, the log and the folders after starts, stops, crashes, kills,
 * updates and deletions. The fixture captures the log, builds a host with the given settings and
 * refers to its manager. Much of what a plugin does shows up later than the call that caused it,
 * so the tests poll before they look at such a result. After each test the manager is stopped, and
 * no shared memory may remain for a queue id that was logged.
 */
#include <csignal>
#include <future>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "Children.h"
#include "server/database/IPluginRequester.h"
#include "server/pluginSystem/IInstance.h"
#include "shared/Text.h"
#include "support/Expectations.h"

namespace pluginSystem::test {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using boost::posix_time::milliseconds;
using boost::posix_time::minutes;
using shared::CDataContainer;
using shared::concat;
using support::eventually;
using support::messageOf;

// These limits hold for all the plugins of such a test, so a healthy bystander has to keep within
// 100 ms as well.
Settings impatient() {
  Settings settings;
  settings.startCheckPeriod = 10ms;
  settings.stopTimeout = settings.stopAllTimeout = settings.sendTimeout = 100ms;
  return settings;
}

class PluginManager : public Test {
protected:
  explicit PluginManager(const Settings& settings = {}) : m_host(support::kSqlite, settings) {}

  void TearDown() override {
    // Instances that still run use their queues, so the manager has to stop before the files are
    // looked for.
    m_manager.stop();
    EXPECT_THAT(sharedMemoryOf(queueIds(m_log)), IsEmpty());
  }

  bool ends(int id) const {
    return eventually([&] { return !m_manager.isInstanceRunning(id); });
  }

  std::string stateOf(int id) const { return m_manager.getInstanceFullState(id).serialize(); }

  std::vector<std::string> pluginEvents() const {
    return m_host.rows("SELECT eventType, message FROM PluginEventLogger ORDER BY id");
  }

  // Sets just the id and the configuration. Fields left unset keep their stored values, so a name
  // given earlier survives this update.
  void configure(int id, const std::string& configuration) const {
    database::entities::CPlugin change;
    change.id = id;
    change.configuration = CDataContainer(configuration);
    m_manager.updateInstance(change);
  }

  void expectStillWorking(int id) const {
    m_host.gateway()->sendCommandAsync(m_host.keywordId(id, "heating"), "1");
    EXPECT_TRUE(m_host.thermostatReceives(id, "command thermostat.heating=1"));
  }

  /// Returns an instance that has stopped reading, with its queue full.
  int startStuckThermostat() const {
    // How many commands fit into the queue is left open: the loop runs until a send throws. The
    // 1000 is just a bound, and if it were reached, messageOf would give another text and the
    // check would fail.
    const auto id = m_host.startThermostat(R"({"fault": "hang"})");
    const auto heating = m_host.keywordId(id, "heating");
    EXPECT_EQ(messageOf<CPluginException>([&] {
                for (int command = 0; command < 1000; ++command)
                  m_host.gateway()->sendCommandAsync(heating, "1");
              }),
              concat("Unable to send to plugin instance #", id,
                     " : CIpcAdapter::send : the plugin does not read its messages"));
    return id;
  }

  // Declared before the host, so that it captures from the host's construction on and is destroyed
  // after it. queueIds depends on this log having seen the start of the instances.
  support::CLogCapture m_log{shared::LogPriority::information};
  support::CPluginHost m_host;
  CManager& m_manager = *m_host.manager();
};

/// For plugins that don't stop when asked.
class ImpatientPluginManager : public PluginManager {
protected:
  ImpatientPluginManager() : PluginManager(impatient()) {}
};

TEST_F(PluginManager, ListsTheUsablePackagesAndSkipsTheOthers) {
  const auto plugins = m_host.paths()->pluginsPath();
  installScript(m_host, "Fine", "");
  // The type stays Fine while the program is now called fine: a program with the type's name in
  // lower case is accepted.
  fs::rename(plugins / "Fine" / "Fine", plugins / "Fine" / "fine");
  installScript(m_host, "foreign", "", R"(, "supportedPlatforms": {"linux": "unsupported"})");
  installScript(m_host, "empty", "");
  fs::remove(plugins / "empty" / "empty");
  installScript(m_host, "undescribed", "");
  fs::remove(plugins / "undescribed" / "package.json");
  support::writeFile(plugins / "file", "");
  // A link to itself cannot be resolved, so following it fails; that must not end the scan of the
  // folder.
  fs::create_symlink("loop", plugins / "loop");

  m_manager.updatePluginList();

  EXPECT_THAT(m_manager.getPluginList(), ElementsAre(Key("Fine"), Key("thermostat")));
  EXPECT_TRUE(m_log.contains("Plugin foreign found but unsupported on this platform"));
  EXPECT_TRUE(m_log.contains("Invalid plugin parameter : Invalid parameter undescribed : Error reading package.json"));
  EXPECT_EQ(m_manager.getPluginQualityIndicator("Fine"), -1);
  EXPECT_THROW(m_manager.getPluginQualityIndicator("foreign"), CInvalidPluginException);
}

TEST_F(PluginManager, RecordsARunFromStartToStop) {
  const auto id = m_host.addInstance();
  EXPECT_EQ(stateOf(id), R"({"state":"Stopped"})");
  // Before the first run there is no log to give. Afterwards it can be read even though the
  // instance has stopped.
  EXPECT_THROW(m_manager.getInstanceLog(id), shared::exception::CInvalidParameter);

  m_manager.startInstance(id);
  EXPECT_EQ(stateOf(id), R"({"state":"Running","messageId":"","messageData":""})");
  m_manager.stopInstance(id);

  EXPECT_EQ(stateOf(id), R"({"state":"Stopped"})");
  EXPECT_THAT(m_host.values(id, "state", "pluginState"), ElementsAre("Running", "Stopped"));
  EXPECT_THAT(pluginEvents(), ElementsAre("Load|", "Info|started", "Info|stopped", "Unload|"));
  EXPECT_THAT(m_host.rows("SELECT name, friendlyName, type, model FROM Device ORDER BY id"),
              ElementsAre("pluginState|My thermostat plugin state|pluginstate|Plugin state",
                          "thermostat|thermostat|thermostat|Imaginary thermostat"));
  EXPECT_EQ(m_manager.getInstanceLog(id), "thermostat v1.0.0 started\n");
  EXPECT_EQ(messageOf<CPluginException>([&] { m_manager.getRunningInstance(id); }),
            concat("Plugin instance #", id, " is not running"));
}

TEST_F(PluginManager, StoresValuesInOrderAndWhole) {
  const std::string large(250000, 'x');
  const auto id = m_host.startThermostat(R"({"fault": "flood", "floodCount": 150, "floodWidth": 6, "temperature": ")" +
                                         large + "\"}");
  std::vector<std::string> numbers;
  for (int number = 1; number <= 150; ++number)
    numbers.push_back(std::to_string(number));

  // The wait is for the last value of counter6. The check of counter1 right after it relies on the
  // values of counter1 being stored no later than those of counter6.
  ASSERT_TRUE(eventually([&] { return m_host.values(id, "counter6").size() == numbers.size(); }));
  EXPECT_EQ(m_host.values(id, "counter1"), numbers);
  EXPECT_EQ(m_host.values(id, "counter6"), numbers);
  // Compared inside EXPECT_TRUE, so that a failure does not print 250000 characters.
  EXPECT_TRUE(m_host.values(id, "temperature") == std::vector{large});
}

TEST_F(PluginManager, RecordsACrashAndCanStartTheInstanceAgain) {
  const auto id = m_host.addInstance(R"({"fault": "crash"})");
  m_manager.startInstance(id);
  ASSERT_TRUE(ends(id));

  EXPECT_EQ(stateOf(id), R"({"state":"Error","messageId":"crashing as asked","messageData":""})");
  EXPECT_THAT(pluginEvents(),
              ElementsAre("Load|", "Info|started", "Error|error (crashing as asked)", "Crash|crashing as asked"));
  EXPECT_THAT(m_host.rows("SELECT code, who, what FROM EventLogger"),
              ElementsAre("PluginCrash|plugin thermostat v1.0.0|crashing as asked"));

  // Takes the fault out of the configuration, so the second start of the same instance gives one
  // that keeps working.
  configure(id, "{}");
  m_manager.startInstance(id);
  expectStillWorking(id);
}

TEST_F(PluginManager, TakesAnyBadEndForACrash) {
  installScript(m_host, "signalled", "kill -SEGV $$");
  installScript(m_host, "binary", R"(printf 'a\377\000b' >&2; exit 255)");
  installScript(m_host, "missing", "");
  // The package stays but its program is gone. This has to end in the Error state as well, not in
  // an exception from startInstance.
  fs::remove(m_host.paths()->pluginsPath() / "missing" / "missing");

  for (const auto* type : {"signalled", "binary", "missing"}) {
    const auto id = m_host.addInstance("{}", type);
    m_manager.startInstance(id);
    ASSERT_TRUE(ends(id));
    EXPECT_EQ(m_manager.getInstanceState(id).toString(), "Error") << type;
  }
  EXPECT_TRUE(m_log.contains("because of error : a??b, return code = ff"));
}

TEST_F(PluginManager, NamesTheSignalThatEndedAnInstance) {
  installScript(m_host, "signalled", "kill -SEGV $$");
  const auto id = m_host.addInstance("{}", "signalled");
  m_manager.startInstance(id);
  ASSERT_TRUE(ends(id));
  const auto state = m_manager.getInstanceFullState(id);
  EXPECT_EQ(state.get<std::string>("state"), "Error");
  EXPECT_EQ(state.get<std::string>("messageId"), "Ended by signal SIGSEGV (Segmentation fault)");
}

TEST_F(PluginManager, MakesTheLogFolderOfAnInstanceBeforeItsProgramStarts) {
  installScript(m_host, "quiet", "exit 0");
  const auto id = m_host.addInstance("{}", "quiet");
  m_manager.startInstance(id);
  // Checked as soon as startInstance returns; the script does nothing but exit, so the folder
  // cannot be its work.
  EXPECT_TRUE(fs::is_directory(m_host.paths()->pluginsLogPath() / std::to_string(id)));
  ASSERT_TRUE(ends(id));
}

TEST_F(PluginManager, SurvivesAPluginThatIsKilledInMidFloodAgainAndAgain) {
  const auto bystander = m_host.startThermostat();
  const auto id = m_host.addInstance(R"({"fault": "flood"})");
  constexpr std::size_t kRounds = 20;

  for (std::size_t round = 0; round < kRounds; ++round) {
    const auto before = m_host.values(id, "counter1").size();
    m_manager.startInstance(id);
    // Each round waits for one new value more than the last, 1 in round 0 and 20 in round 19, so
    // the kills come at varying depths of the flood. The newest queue id belongs to this round's
    // process, as the bystander was started earlier.
    ASSERT_TRUE(eventually([&] { return m_host.values(id, "counter1").size() > before + round; }));
    ::kill(processOf(queueIds(m_log).back()), SIGKILL);
    ASSERT_TRUE(ends(id));
    EXPECT_EQ(m_manager.getInstanceState(id).toString(), "Error");
  }

  EXPECT_THAT(m_host.rows("SELECT id FROM PluginEventLogger WHERE eventType = 'Crash'"), SizeIs(kRounds));
  // A run counts from 1, so the stored sequence may start over, as in 1, 2, 3, 1, 2. A sequence
  // such as 1, 3 or 2, 2 would mean a lost or repeated value. How many values a kill cuts off at
  // the end of a run is left open.
  int previous = 0;
  for (const auto& text : m_host.values(id, "counter1")) {
    ASSERT_THAT(std::stoi(text), AnyOf(1, previous + 1));
    previous = std::stoi(text);
  }
  expectStillWorking(bystander);
}

TEST_F(PluginManager, ReadsOnAfterGarbage) {
  const auto id = m_host.startThermostat(R"({"fault": "garbage"})");
  expectStillWorking(id);
  // Three messages could not be parsed, and the instance still took the command above.
  EXPECT_THAT(m_log.texts(), Contains(EndsWith("fail to parse received data into protobuf format")).Times(3));
}

TEST_F(PluginManager, RemovesAnInstanceWhoseStateCannotBeStored) {
  const auto id = m_host.startThermostat();
  // Both tables in which a stop leaves its traces are gone. The failure is to be logged rather
  // than thrown, and the instance still has to leave the running ones.
  m_host.execute("DROP TABLE Acquisition");
  m_host.execute("DROP TABLE PluginEventLogger");

  m_manager.stopInstance(id);

  EXPECT_FALSE(m_manager.isInstanceRunning(id));
  EXPECT_TRUE(m_log.contains("Unable to record the state of plugin instance"));
}

TEST_F(PluginManager, StartsAnInstanceOnceHoweverManyAsk) {
  const auto id = m_host.addInstance();
  for (std::size_t run = 1; run <= 3; ++run) {
    std::vector<std::future<void>> starts;
    starts.reserve(4);
    for (int caller = 0; caller < 4; ++caller)
      starts.push_back(std::async(std::launch::async, [&] { m_manager.startInstance(id); }));
    // The destructor of a future from std::async waits for its thread, so all four calls have
    // returned before the stop. One new queue id per run then shows that one process was started.
    starts.clear();
    m_manager.stopInstance(id);
    EXPECT_THAT(queueIds(m_log), SizeIs(run));
  }
}

TEST_F(PluginManager, LeavesNothingOfAnInstanceThatCannotBeCreated) {
  m_host.set("server.proxy.host", "\xff");  // fails the Init message, once the process runs
  installScript(m_host, "outside", "");
  // The cases fail at different points: absent has no folder, thermostat gets as far as a running
  // process, and ../plugins/outside is refused as a type although that path leads to an installed
  // package.
  for (const auto* type : {"absent", "thermostat", "../plugins/outside", "..", ""}) {
    database::entities::CPlugin instance;
    instance.displayName = "New";
    instance.type = type;
    EXPECT_THROW(m_manager.createInstance(instance), CPluginException) << type;
  }

  // The instance that remains is the system instance. Not even the pluginState device of the
  // failed ones may be left.
  EXPECT_THAT(m_manager.getInstances(), SizeIs(1));
  EXPECT_THAT(m_host.rows("SELECT name FROM Device"), IsEmpty());
  EXPECT_TRUE(fs::is_empty(m_host.paths()->pluginsDataPath()));
  EXPECT_TRUE(m_log.contains("because of an invalid plugin : Invalid plugin found ../plugins/outside"));
  EXPECT_THAT(messageOf<CPluginException>([&] { m_manager.startInstance(99); }),
              StartsWith("Invalid plugin instance 99, element not found in database : "));
}

TEST_F(PluginManager, DeletesAnInstanceWithAllThatIsItsOwn) {
  const auto kept = m_host.startThermostat();
  const auto id = m_host.startThermostat();

  m_manager.deleteInstance(id);
  // Deleting the system instance neither throws nor removes it, which is why two instances remain
  // below: it and the kept one.
  m_manager.deleteInstance(m_host.provider()->getPluginRequester()->getSystemInstance()->id());

  EXPECT_FALSE(m_manager.isInstanceRunning(id));
  EXPECT_THAT(m_manager.getInstances(), SizeIs(2));
  EXPECT_THAT(m_host.rows("SELECT DISTINCT pluginId FROM Device"), ElementsAre(std::to_string(kept)));
  for (const auto& folder : {m_host.paths()->pluginsLogPath(), m_host.paths()->pluginsDataPath()}) {
    EXPECT_FALSE(fs::exists(folder / std::to_string(id)));
    EXPECT_TRUE(fs::exists(folder / std::to_string(kept)));
  }
  EXPECT_EQ(messageOf([&] { m_manager.deleteInstance(id); }), concat("Invalid parameter ", id));
}

TEST_F(PluginManager, SendsOnlyAChangedConfiguration) {
  const auto id = m_host.startThermostat(R"({"a": 1})");
  database::entities::CPlugin renaming;
  renaming.displayName = "Renamed";
  EXPECT_EQ(messageOf([&] { m_manager.updateInstance(renaming); }), "Update instance : instance ID was not provided");
  renaming.id = id;

  // The first update has no configuration and the second repeats the stored one, so neither sends
  // anything. Waiting for the third before counting gives the others the time to show up if they
  // had been sent.
  m_manager.updateInstance(renaming);
  configure(id, R"({"a": 1})");
  configure(id, R"({"a": 2})");

  ASSERT_TRUE(m_host.thermostatReceives(id, R"(configuration {"a":2})"));
  EXPECT_THAT(m_host.values(id, "received"), SizeIs(1));
  EXPECT_EQ(m_manager.getInstance(id)->displayName(), "Renamed");
}

TEST_F(PluginManager, StopsAndStartsTheInstancesOfOnePlugin) {
  const auto automatic = m_host.startThermostat();
  const auto manual = m_host.startThermostat();
  m_host.execute(concat("UPDATE Plugin SET autoStart = 0 WHERE id = ", manual));
  const CPuppet other(m_host);

  // The type is matched without regard to case. Stopping covers both thermostats, while starting
  // leaves out the one whose autoStart is 0.
  m_manager.stopAllInstancesOfPlugin("THERMOSTAT", minutes(1));
  EXPECT_FALSE(m_manager.isInstanceRunning(automatic) || m_manager.isInstanceRunning(manual));
  EXPECT_TRUE(m_manager.isInstanceRunning(other.id()));

  m_manager.startAllInstancesOfPlugin("Thermostat");
  EXPECT_TRUE(m_manager.isInstanceRunning(automatic));
  EXPECT_FALSE(m_manager.isInstanceRunning(manual));
}

TEST_F(ImpatientPluginManager, StartsWhatItCanAndDoesNotWaitForWhatHasEnded) {
  const auto broken = m_host.addInstance("{}", "absent");
  m_host.addInstance(R"({"fault": "crash"})");
  const auto good = m_host.addInstance();
  const auto manual = m_host.addInstance();
  m_host.execute(concat("UPDATE Plugin SET autoStart = 0 WHERE id = ", manual));

  // With an hour as the limit, a start that waited for the crashed or the absent instance would
  // hang the test instead of passing it.
  m_manager.start(minutes(60));

  EXPECT_TRUE(m_manager.isInstanceRunning(good));
  EXPECT_TRUE(m_manager.isInstanceRunning(m_host.provider()->getPluginRequester()->getSystemInstance()->id()));
  EXPECT_FALSE(m_manager.isInstanceRunning(broken) || m_manager.isInstanceRunning(manual));
  EXPECT_TRUE(m_log.contains(concat("Unable to start plugin My absent(Unable to start instance ", broken)));
  EXPECT_TRUE(m_log.contains("One or more plugins failed to start"));
  EXPECT_THAT(messageOf([&] { m_manager.start(minutes(60)); }), StartsWith("Some plugins are already started"));
}

TEST_F(ImpatientPluginManager, GivesUpWaitingForAPluginThatIsNotReady) {
  CPuppet plugin(m_host);
  // In the Custom state the puppet's process runs, but start does not take it for running and
  // waits out its 50 ms. The settle below makes sure that the state has been handled before that.
  plugin.send(&toVirelo::msg::mutable_pluginstate, [](auto& state) {
    state.set_pluginstate(toVirelo::SetPluginState::kCustom);
    state.set_custommessagedata("{}");
  });
  plugin.settle();

  m_manager.start(milliseconds(50));

  EXPECT_TRUE(m_log.contains("Timeout starting plugin instances : some instance(s) are not running"));
}

TEST_F(ImpatientPluginManager, KillsWhatIgnoresTheStopRequest) {
  installScript(m_host, "deaf", "exec sleep 300");
  const auto id = m_host.addInstance("{}", "deaf");
  // Three ways to stop, each tried after a fresh start. A process killed for ignoring the request
  // leaves the state Stopped, not Error, since the stop was asked for.
  const std::function<void()> stops[] = {[&] { m_manager.stopInstance(id); },
                                         [&] { m_manager.stopAllInstancesOfPlugin("deaf", milliseconds(50)); },
                                         [&] { m_manager.stop(); }};
  for (const auto& stop : stops) {
    m_manager.startInstance(id);
    stop();
    EXPECT_FALSE(m_manager.isInstanceRunning(id));
    EXPECT_EQ(stateOf(id), R"({"state":"Stopped"})");
  }
  EXPECT_TRUE(m_log.contains("didn't stop when requested. Will be killed."));
}

TEST_F(ImpatientPluginManager, FailsWhatAStuckPluginDoesNotTake) {
  const auto bystander = m_host.startThermostat();
  const auto id = startStuckThermostat();
  // Counted once the queue is full, so that the refused command below can be seen to add no value.
  const auto commands = m_host.values(id, "heating").size();

  EXPECT_THROW(m_host.gateway()->sendCommandAsync(m_host.keywordId(id, "heating"), "0"), CPluginException);
  EXPECT_THAT(m_host.values(id, "heating"), SizeIs(commands));
  EXPECT_THROW(configure(id, "{}"), CPluginException);
  // The configuration that could not be sent is not stored either: the old one is still there.
  EXPECT_EQ(m_manager.getInstance(id)->configuration().serialize(), R"({"fault":"hang"})");
  EXPECT_NO_THROW(m_manager.postDeviceRemoved(m_host.deviceId(id)));
  expectStillWorking(bystander);

  // The plugin reads nothing, so it cannot follow the request, yet the instance has to end; the
  // end is polled for.
  m_manager.requestStopInstance(id);
  EXPECT_TRUE(ends(id));
}

}  // namespace
}  // namespace pluginSystem::test
