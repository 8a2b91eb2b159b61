/*
 * Plays the plugin's side of the protocol message by message and checks what the server answers,
 * stores and logs. The fixture declares devices, sends values and states and answers queries
 * through a puppet, while the calls that come from the server's side go through the host's
 * gateway, some on threads of their own because they wait for the plugin. Sending does not wait
 * for the server, so a test settles, receives an answer or polls before it looks at the database
 * or the log. Derived fixtures shorten the answer timeouts, limit the waiting callers or run on
 * both database engines.
 */
#include <csignal>
#include <functional>
#include <future>
#include <map>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "Children.h"
#include "server/ServerVersion.h"
#include "server/callback/SynchronousCallback.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/IRecipientRequester.h"
#include "server/database/Transaction.h"
#include "server/pluginSystem/Requests.h"
#include "shared/Text.h"
#include "support/Expectations.h"

namespace pluginSystem::test {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using shared::CDataContainer;
using shared::concat;
using support::eventually;
using toVirelo::msg;

// Gives what the server demands of a keyword in declarations and values alike; without the
// capacity's type, the access mode or the measure it refuses the message.
void describe(toVirelo::Historizable& keyword, const std::string& name) {
  keyword.set_name(name);
  keyword.mutable_capacity()->set_name("power");
  keyword.mutable_capacity()->set_unit("watt");
  keyword.mutable_capacity()->set_type("Numeric");
  keyword.set_accessmode("GetSet");
  keyword.set_measure("Absolute");
}

// The name is captured by copy, since the returned function outlives the parameter. Its generic
// parameter lets one filler serve different messages that have this setter.
auto naming(const std::string& device) {
  return [device](auto& content) { content.set_device(device); };
}

auto naming(const std::string& device, const std::string& keyword) {
  return [device, keyword](auto& content) {
    content.set_device(device);
    content.set_keyword(keyword);
  };
}

constexpr auto kEmpty = [](auto&) {};

class PluginProtocol : public Test {
protected:
  explicit PluginProtocol(const Settings& settings = {}, support::Engine engine = support::kSqlite)
      : m_host(engine, settings) {}

  // Returns without waiting for the server. A test that then looks up the device or a keyword in
  // the database has to settle first.
  void declare(const std::string& device, const std::vector<std::string>& keywords, const std::string& details = {}) {
    m_plugin.send(&msg::mutable_declaredevice, [&](auto& declaration) {
      declaration.set_device(device);
      declaration.set_type("light");
      declaration.set_model("L1");
      declaration.set_details(details);
      for (const auto& keyword : keywords)
        describe(*declaration.add_keywords(), keyword);
    });
  }

  // All the keywords go into one message with the same text, so a test can tell whether a message
  // was stored whole, in part or not at all.
  void historize(const std::vector<std::string>& keywords, const std::string& text,
                 const std::string& device = "lamp") {
    m_plugin.send(&msg::mutable_historizedata, [&](auto& data) {
      data.set_device(device);
      for (const auto& keyword : keywords) {
        auto& value = *data.add_value();
        describe(*value.mutable_historizable(), keyword);
        value.set_formattedvalue(text);
      }
    });
  }

  // The state is a plain number so that one the server does not support, such as 6, can be sent as
  // well.
  void setState(int number, const std::string& messageId, const std::string& data) {
    m_plugin.send(&msg::mutable_pluginstate, [&](auto& state) {
      state.set_pluginstate(static_cast<toVirelo::SetPluginState::EPluginState>(number));
      state.set_custommessageid(messageId);
      state.set_custommessagedata(data);
    });
  }

  /// The errors logged since the last call, once all that was sent has been handled without an answer.
  std::vector<std::string> takeErrors() {
    // Without this the server might still be at work on the messages whose errors are wanted. It
    // also throws if one of them was answered, so a test has to receive the answers it expects
    // beforehand.
    m_plugin.settle();
    std::vector<std::string> errors;
    // m_linesSeen keeps its place between calls, so an error is returned once and a later call
    // starts after it.
    const auto lines = m_log.lines();
    for (; m_linesSeen < lines.size(); ++m_linesSeen)
      if (lines[m_linesSeen].priority == shared::LogPriority::error)
        errors.push_back(lines[m_linesSeen].text);
    return errors;
  }

  std::vector<std::string> values(const std::string& keyword) const {
    return m_host.values(m_plugin.id(), keyword, "lamp");
  }

  /// Gives the result, or "error: " and the message.
  std::future<std::string> bindingQuery(const std::string& name) const {
    // The request waits for the plugin's answer, and the test itself is the plugin, so the call
    // needs a thread of its own. The caller has to keep the future: its destructor would wait for
    // that thread.
    return std::async(std::launch::async, [this, name] {
      const auto callback = boost::make_shared<callback::CSynchronousCallback<CDataContainer>>();
      m_host.gateway()->sendBindingQueryRequest(m_plugin.id(), CBindingQueryData(name), callback);
      const auto answer = callback->waitForResult(boost::posix_time::seconds(30)).value();
      return answer.Success ? answer.Result.serialize() : "error: " + answer.ErrorMessage;
    });
  }

  void answerBindingQuery(const std::string& result) {
    // The answer does not say which query it belongs to, so a test has to answer the queries in
    // the order in which it received them.
    m_plugin.send(&msg::mutable_bindingqueryanswer, [&](auto& answer) {
      answer.set_success(true);
      answer.set_result(result);
    });
  }

  /// Returns the task's id once the plugin has the query.
  std::string extraQuery() {
    const auto taskId = m_host.gateway()->sendExtraQueryAsync(
        m_plugin.id(), boost::make_shared<CExtraQueryData>("scan", CDataContainer(), ""));
    // Takes the query out of the inbox as well, so that the next receive gives what comes after
    // it.
    EXPECT_EQ(m_plugin.receive().extraquery().taskid(), taskId);
    return taskId;
  }

  void reportProgress(const std::string& taskId, float percent) {
    m_plugin.send(&msg::mutable_extraqueryprogress, [&](auto& progress) {
      progress.set_taskid(taskId);
      progress.set_progress(percent);
    });
  }

  void answerExtraQuery(const std::string& taskId, const std::string& result) {
    m_plugin.send(&msg::mutable_extraqueryanswer, [&](auto& answer) {
      answer.set_taskid(taskId);
      answer.set_success(true);
      answer.set_result(result);
    });
  }

  // The order of these members matters: the log captures from before the host exists, and the
  // puppet needs the host to start its process.
  support::CLogCapture m_log{shared::LogPriority::information};
  support::CPluginHost m_host;
  CPuppet m_plugin{m_host};
  std::size_t m_linesSeen = 0;
};

class ImpatientPluginProtocol : public PluginProtocol {
protected:
  ImpatientPluginProtocol() : PluginProtocol(impatient()) {}

  static Settings impatient() {
    Settings settings;
    // Short enough to run out while the puppet keeps silent, so no test has to wait for long.
    settings.answerTimeout = settings.extraQueryTimeout = 50ms;
    return settings;
  }
};

/// One caller at a time may wait for the plugin.
class NarrowPluginProtocol : public PluginProtocol {
protected:
  NarrowPluginProtocol() : PluginProtocol(narrow()) {}

  static Settings narrow() {
    Settings settings;
    settings.waitingCallers = 1;
    return settings;
  }
};

TEST_F(PluginProtocol, BeginsWithInitOnPrivateQueues) {
  const auto& init = m_plugin.init();
  const auto id = std::to_string(m_plugin.id());
  EXPECT_EQ(init.plugininformation().tostring(), "puppet v1.2.3 by me ()");
  EXPECT_EQ(init.plugininformation().packagefilecontent(), R"({"type":"puppet","version":"1.2.3","author":"me"})");
  EXPECT_EQ(init.plugininformation().path(), (m_host.paths()->pluginsPath() / "puppet").string());
  EXPECT_EQ(init.datapath(), (m_host.paths()->pluginsDataPath() / id).string());
  EXPECT_TRUE(fs::is_directory(init.datapath()));
  EXPECT_EQ(init.logfile(), (m_host.paths()->pluginsLogPath() / id / "plugin.log").string());
  EXPECT_EQ(init.loglevel(), "information");
  EXPECT_TRUE(init.has_proxysettings());
  // With no proxy configured the settings are still present in the message, but empty.
  EXPECT_EQ(init.proxysettings().ByteSizeLong(), 0U);

  // One file for each direction, which its owner alone may read and write.
  const auto queues = sharedMemoryOf({m_plugin.queueId()});
  ASSERT_THAT(queues, SizeIs(2));
  for (const auto& queue : queues)
    EXPECT_EQ(fs::status(queue).permissions(), fs::owner_read | fs::owner_write);

  m_host.set("server.proxy.host", "proxy.example");
  m_host.set("server.proxy.port", "3128");
  m_host.set("server.proxy.username", "ann");
  m_host.set("server.proxy.password", "secret");
  m_host.set("server.proxy.bypass", "local.*");
  // The first puppet has had its Init already, so a second one is started to see the new settings.
  // It lives until the end of this statement; the settings are copied out of it.
  const auto proxy = CPuppet(m_host).init().proxysettings();
  EXPECT_EQ(concat(proxy.username(), ":", proxy.password(), "@", proxy.host(), ":", proxy.port(), proxy.bypassregex()),
            "ann:secret@proxy.example:3128local.*");
}

TEST_F(PluginProtocol, TellsOfTheConfigurationAndTheServer) {
  EXPECT_EQ(m_plugin.ask(&msg::mutable_configurationrequest, kEmpty).configurationanswer().configuration(),
            R"({"port":7})");

  // Set while the plugin runs, and the answer still has it: the setting is not fixed at the
  // plugin's start.
  m_host.set("server.developerMode", "true");
  const auto server = m_plugin.ask(&msg::mutable_vireloinformationrequest, kEmpty).vireloinformationanswer();
  EXPECT_TRUE(server.developpermode());
  EXPECT_EQ(server.version(), ServerVersion().toString());
  EXPECT_EQ(concat(server.location().latitude(), " ", server.location().longitude(), " ", server.location().altitude()),
            "48.5 2.25 100");
}

TEST_F(PluginProtocol, KeepsThePluginsOwnDevices) {
  m_host.addDevice("foreign");
  declare("lamp", {}, R"({"unit": 1})");
  // Declaring a known device again changes nothing and is no error: the details stay at unit 1, as
  // the first check of lamp shows.
  declare("lamp", {}, R"({"unit": 2})");
  EXPECT_THAT(m_plugin.ask(&msg::mutable_alldevicesrequest, kEmpty).alldevicesanswer().devices(),
              UnorderedElementsAre("pluginState", "lamp"));
  EXPECT_TRUE(m_plugin.ask(&msg::mutable_deviceexists, naming("lamp")).deviceexists().exists());
  EXPECT_FALSE(m_plugin.ask(&msg::mutable_deviceexists, naming("foreign")).deviceexists().exists());

  // Gathers type, model, details and configuration by one request each, so that one comparison
  // before the updates and one after them cover all four.
  const auto lamp = [&] {
    return concat(m_plugin.ask(&msg::mutable_devicetyperequest, naming("lamp")).devicetypeanswer().type(), " ",
                  m_plugin.ask(&msg::mutable_devicemodelrequest, naming("lamp")).devicemodelanswer().model(), " ",
                  m_plugin.ask(&msg::mutable_devicedetails, naming("lamp")).devicedetails().details(), " ",
                  m_plugin.ask(&msg::mutable_deviceconfigurationrequest, naming("lamp"))
                      .deviceconfigurationanswer()
                      .configuration());
  };
  const auto update = [&](auto select, auto set, const std::string& value) {
    m_plugin.send(select, [&](auto& content) {
      content.set_device("lamp");
      set(content, value);
    });
  };
  EXPECT_EQ(lamp(), R"(light L1 {"unit":1} {})");
  update(
      &msg::mutable_updatedevicetype, [](auto& to, auto& text) { to.set_type(text); }, "spot");
  update(
      &msg::mutable_updatedevicemodel, [](auto& to, auto& text) { to.set_model(text); }, "L2");
  update(
      &msg::mutable_updatedevicedetails, [](auto& to, auto& text) { to.set_details(text); }, R"({"unit": 3})");
  update(
      &msg::mutable_updatedeviceconfiguration, [](auto& to, auto& text) { to.set_configuration(text); }, "{\"a\":1}");
  EXPECT_EQ(lamp(), R"(spot L2 {"unit":3} {"a":1})");

  m_plugin.send(&msg::mutable_removedevice, naming("lamp"));
  // A device that the plugin does not own is treated as if it did not exist: the removal logs that
  // and leaves the device in place.
  m_plugin.send(&msg::mutable_removedevice, naming("foreign"));
  EXPECT_THAT(takeErrors(), ElementsAre(EndsWith("Fail to remove device : device doesn't exist.")));
  EXPECT_THAT(m_host.rows("SELECT name FROM Device"), UnorderedElementsAre("pluginState", "foreign"));
}

TEST_F(PluginProtocol, KeepsKeywords) {
  declare("lamp", {"a"});
  m_plugin.send(&msg::mutable_declarekeywords, [](auto& declaration) {
    // This message passes over the known keyword a without an error and adds b. The declaration of
    // a single keyword below is stricter: in its second round it finds c and logs that it exists.
    declaration.set_device("lamp");
    describe(*declaration.add_keywords(), "a");
    describe(*declaration.add_keywords(), "b");
  });
  for (int time = 0; time < 2; ++time)
    m_plugin.send(&msg::mutable_declarekeyword, [](auto& declaration) {
      declaration.set_device("lamp");
      declaration.set_details(R"({"pin": 4})");
      describe(*declaration.mutable_keyword(), "c");
      declaration.mutable_keyword()->set_typeinfo(R"({"max": 9})");
      declaration.mutable_keyword()->set_historydepth("NoHistory");
    });
  // The first round removes the keyword, the second finds none and logs that.
  for (int time = 0; time < 2; ++time)
    m_plugin.send(&msg::mutable_removekeyword, naming("lamp", "a"));

  EXPECT_THAT(takeErrors(), ElementsAre(EndsWith("Fail to declare c keyword : keyword already exists"),
                                        EndsWith("Fail to remove a keyword : keyword doesn't exists")));
  EXPECT_THAT(m_plugin.ask(&msg::mutable_allkeywordsrequest, naming("lamp")).allkeywordsanswer().keywords(),
              ElementsAre("b", "c"));
  EXPECT_TRUE(m_plugin.ask(&msg::mutable_keywordexists, naming("lamp", "b")).keywordexists().exists());
  EXPECT_FALSE(m_plugin.ask(&msg::mutable_keywordexists, naming("lamp", "a")).keywordexists().exists());
  // The row of b shows the defaults for what describe leaves out: {} as type information, Default
  // as history depth and {} as details.
  EXPECT_THAT(m_host.rows("SELECT name, units, type, accessMode, measure, typeInfo, historyDepth, details FROM Keyword "
                          "WHERE capacityName = 'power' ORDER BY id"),
              ElementsAre("b|watt|Numeric|GetSet|Absolute|{}|Default|{}",
                          R"(c|watt|Numeric|GetSet|Absolute|{"max":9}|NoHistory|{"pin":4})"));
}

TEST_F(PluginProtocol, DropsAMessageForAnUnknownKeywordAndAValueForABlacklistedOne) {
  declare("lamp", {"a", "b", "c", "d", "e", "f"});
  // One unknown keyword costs the whole message, whether it stands in the middle, as here, or at
  // the end, as in the next message. That is why a has nothing but the 3 in the end.
  historize({"a", "unknown", "b"}, "1");
  historize({"a", "b", "c", "d", "e", "unknown"}, "2");
  EXPECT_THAT(takeErrors(), AllOf(SizeIs(2), Each(StartsWith("Error historizing data, device or keyword not found"))));

  // A blacklisted keyword costs just its own value: those of a and f in the same message are
  // stored, and no error is logged.
  m_host.layer()->getKeywordManager()->updateKeywordBlacklistState(m_host.keywordId(m_plugin.id(), "e", "lamp"), true);
  historize({"a", "b", "c", "d", "e", "f"}, "3");
  EXPECT_THAT(takeErrors(), IsEmpty());
  EXPECT_THAT(values("a"), ElementsAre("3"));
  EXPECT_THAT(values("e"), IsEmpty());
  EXPECT_THAT(values("f"), ElementsAre("3"));
}

/// The devices "lamp" and "spare" of the plugin, each with the keyword "a", whose values are a batch's name and a
/// number.
class DevicesChangingUnderValues : public PluginProtocol, public WithParamInterface<support::Engine> {
protected:
  static constexpr int kBatch = 20;

  DevicesChangingUnderValues() : PluginProtocol({}, GetParam()) {
    declare("lamp", {"a"});
    declare("spare", {"a"});
    // The ids are read from the database, which has the devices and keywords once the declarations
    // have been handled.
    m_plugin.settle();
    m_lamp = m_host.deviceId(m_plugin.id(), "lamp");
    m_spare = m_host.deviceId(m_plugin.id(), "spare");
    m_lampKeyword = m_host.keywordId(m_plugin.id(), "a", "lamp");
    m_spareKeyword = m_host.keywordId(m_plugin.id(), "a", "spare");
  }

  void send(const std::string& batch, const std::string& device = "lamp") {
    // A batch gives values such as before0 to before19. Its name must hold no digit and must not
    // begin with another batch's name, or batchesOf and valuesOf would mix them up.
    for (int number = 0; number < kBatch; ++number)
      historize({"a"}, batch + std::to_string(number), device);
  }

  /// Values go to the lamp before the change, while it is made, and once it has been.
  void sendAround(const std::function<void()>& change) {
    // The first batch is stored before the change begins. The second is sent without waiting and
    // may be handled on either side of the change, so the tests claim nothing about how much of it
    // is stored. The third is sent after the change has returned and has to meet the new state in
    // full.
    send("before");
    m_plugin.settle();
    send("during");
    change();
    send("after");
    m_plugin.settle();
  }

  /// How many values of each batch the keyword has.
  std::map<std::string, int> batchesOf(int keywordId) const {
    std::map<std::string, int> counts;
    // The value is cut at its first digit, so after7 counts for after. A batch without values has
    // no entry, and reading it with operator[] gives 0.
    for (const auto& value : m_host.rows(concat("SELECT value FROM Acquisition WHERE keywordId = ", keywordId)))
      ++counts[value.substr(0, value.find_first_of("0123456789"))];
    return counts;
  }

  int valuesOf(const std::string& batch) const {
    // Counts over the keywords of all devices, so 0 means that the batch was stored nowhere.
    return std::stoi(m_host.rows("SELECT COUNT(*) FROM Acquisition WHERE value LIKE '" + batch + "%'").front());
  }

  database::IDeviceRequester& m_devices = *m_host.provider()->getDeviceRequester();
  int m_lamp = 0, m_spare = 0, m_lampKeyword = 0, m_spareKeyword = 0;
};
INSTANTIATE_ON_BOTH_ENGINES(DevicesChangingUnderValues);

TEST_P(DevicesChangingUnderValues, AKnownDevicesValuesReadNoDevice) {
  send("before");
  m_plugin.settle();
  // With the table under another name, a statement that uses Device fails. The second batch is
  // stored in full and without an error, so handling the first one has left the server with all it
  // needs to know of the device.
  m_host.execute("ALTER TABLE Device RENAME TO Hidden");
  send("after");
  EXPECT_THAT(takeErrors(), IsEmpty());
  EXPECT_EQ(batchesOf(m_lampKeyword)["after"], kBatch);
}

TEST_P(DevicesChangingUnderValues, ARenamedDeviceTakesValuesOnlyUnderItsNewName) {
  // What is sent under the old name after the change is lost. The keyword keeps its id, so the
  // values under the new name join the earlier ones.
  sendAround([&] { m_devices.updateDeviceName(m_lamp, "bulb"); });
  send("renamed", "bulb");
  m_plugin.settle();
  EXPECT_EQ(valuesOf("after"), 0);
  EXPECT_EQ(batchesOf(m_lampKeyword)["before"], kBatch);
  EXPECT_EQ(batchesOf(m_lampKeyword)["renamed"], kBatch);
}

TEST_P(DevicesChangingUnderValues, ARemovedDeviceTakesNoValueTillItIsDeclaredAgain) {
  // The keyword is looked up anew after the second declaration and holds the batch again alone:
  // neither the earlier values nor those sent in between come back with the name.
  sendAround([&] { m_host.layer()->getDeviceManager()->removeDevice(m_lamp); });
  declare("lamp", {"a"});
  send("again");
  m_plugin.settle();
  EXPECT_EQ(valuesOf("after"), 0);
  EXPECT_EQ(batchesOf(m_host.keywordId(m_plugin.id(), "a", "lamp")), (std::map<std::string, int>{{"again", kBatch}}));
}

TEST_P(DevicesChangingUnderValues, ABlacklistedDeviceTakesNoValueTillItIsBack) {
  const auto devices = m_host.layer()->getDeviceManager();
  sendAround([&] { devices->updateDeviceBlacklistState(m_lamp, true); });
  EXPECT_EQ(valuesOf("after"), 0);
  // Lifting the blacklisting is enough: without a new declaration, values are taken under the same
  // keyword id as before.
  devices->updateDeviceBlacklistState(m_lamp, false);
  send("back");
  m_plugin.settle();
  EXPECT_EQ(batchesOf(m_lampKeyword)["back"], kBatch);
}

// As a merge leaves them: the target has the source's name, under which the plugin goes on sending.
TEST_P(DevicesChangingUnderValues, AMergedDevicesValuesGoOnToTheTarget) {
  sendAround([&] {
    // Both changes are committed together, so other connections see the name lamp pass from one
    // device to the other, without a moment in which it belongs to neither or to both.
    database::CTransaction transaction(*m_host.provider());
    m_devices.updateDeviceName(m_spare, "lamp");
    m_devices.removeDevice(m_lamp);
    transaction.commit();
  });
  EXPECT_EQ(batchesOf(m_spareKeyword)["after"], kBatch);
  // The twenty values are all with the target's keyword, and the count over all keywords shows
  // that none was stored a second time elsewhere.
  EXPECT_EQ(valuesOf("after"), kBatch);
}

TEST_F(PluginProtocol, RefusesAValueThatNamesItsKeywordAloneAndSaysWhatItLacks) {
  declare("lamp", {"a"});
  // The keyword has already been declared in full, yet a value that gives just its name is
  // refused. The error lists what is lacking.
  m_plugin.send(&msg::mutable_historizedata, [](auto& data) {
    data.set_device("lamp");
    auto& value = *data.add_value();
    value.mutable_historizable()->set_name("a");
    value.set_formattedvalue("1");
  });
  EXPECT_THAT(takeErrors(), ElementsAre(EndsWith("keyword a is described without its capacity.type, accessMode, "
                                                 "measure, which each of its declarations and values must give")));
  EXPECT_THAT(values("a"), IsEmpty());
}

TEST_F(PluginProtocol, HidesMostOfABlacklistedDevice) {
  declare("lamp", {"a"});
  m_plugin.settle();
  m_host.layer()->getDeviceManager()->updateDeviceBlacklistState(m_host.deviceId(m_plugin.id(), "lamp"), true);

  // A declaration and a value for a blacklisted device are dropped without an error, so a plugin
  // that knows nothing of the blacklisting can go on sending.
  declare("lamp", {"a"});
  historize({"a"}, "1");
  EXPECT_THAT(takeErrors(), IsEmpty());
  EXPECT_THAT(values("a"), IsEmpty());
  // The one device in the list is pluginState. The lamp's model is still told, while its details
  // are refused as if it were not in the database.
  EXPECT_THAT(m_plugin.ask(&msg::mutable_alldevicesrequest, kEmpty).alldevicesanswer().devices(), SizeIs(1));
  EXPECT_EQ(m_plugin.ask(&msg::mutable_devicemodelrequest, naming("lamp")).devicemodelanswer().model(), "L1");
  EXPECT_EQ(m_plugin.ask(&msg::mutable_devicedetails, naming("lamp")).error(),
            "Fail to get device details : Cannot retrieve Device Id=lamp in database");
}

TEST_F(PluginProtocol, RecordsTheStatesOfThePluginAndOfItsDevices) {
  declare("lamp", {});
  m_plugin.send(&msg::mutable_devicestate, [](auto& state) {
    state.set_device("lamp");
    state.set_devicestate(toVirelo::SetDeviceState::kAsleep);
    state.set_custommessagedata("{}");
  });
  setState(toVirelo::SetPluginState::kRunning, "needless", "{}");
  setState(toVirelo::SetPluginState::kCustom, "connecting", R"({"try": 2, "to.host": "h"})");
  // Neither of these two takes effect: 6 is not supported, and the empty data of the error state
  // fails to parse as JSON. The state therefore stays Custom.
  setState(6, "", "{}");
  setState(toVirelo::SetPluginState::kError, "", "");

  EXPECT_THAT(takeErrors(), ElementsAre(EndsWith("Unsupported plugin state received : 6"), HasSubstr("parsing JSON")));
  EXPECT_THAT(values("deviceState"), ElementsAre("Asleep"));
  const auto state = m_host.manager()->getInstanceFullState(m_plugin.id());
  EXPECT_EQ(state.get<std::string>("state"), "Custom");
  EXPECT_EQ(state.get<std::string>("messageId"), "connecting");
  // A dot in a key makes a level, so to.host becomes host within to, and the number 2 comes back
  // as text.
  EXPECT_EQ(state.get<std::string>("messageData"), R"({"to":{"host":"h"},"try":"2"})");
  EXPECT_THAT(m_host.rows("SELECT message FROM PluginEventLogger"), Contains("custom event (connecting)"));
  EXPECT_TRUE(m_log.contains(R"(Custom message ID "needless" will be ignored as state is Running)"));
}

TEST_F(PluginProtocol, FindsRecipientsAndPrefersThePluginsOwnFields) {
  const auto id = m_host.provider()
                      ->getRecipientRequester()
                      ->addRecipient(CDataContainer(R"({"firstName": "Ann", "lastName": "Lee", "fields": [
                          {"pluginType": "system", "fieldName": "mobile", "value": "111"},
                          {"pluginType": "puppet", "fieldName": "mobile", "value": "222"},
                          {"pluginType": "system", "fieldName": "email", "value": "a@example.org"},
                          {"pluginType": "other", "fieldName": "token", "value": "t"},
                          {"pluginType": "other", "fieldName": "mobile", "value": "222"}]})")
                                         .get<database::entities::CRecipient>())
                      ->id();
  const auto valueOf = [&](const char* field) {
    return m_plugin.ask(&msg::mutable_recipientvaluerequest, [&](auto& request) {
      request.set_recipientid(id);
      request.set_fieldname(field);
    });
  };
  const auto exists = [&](const char* field) {
    const auto answer =
        m_plugin.ask(&msg::mutable_recipientfieldexitsrequest, [&](auto& request) { request.set_fieldname(field); });
    return answer.recipientfieldexitsanswer().exists();
  };

  // Both system and puppet give a mobile value, and the plugin's own 222 goes before the 111. For
  // email the system's field serves, while token, which just another plugin has, is not found.
  EXPECT_EQ(valueOf("mobile").recipientvalue().value(), "222");
  EXPECT_EQ(valueOf("email").recipientvalue().value(), "a@example.org");
  EXPECT_EQ(valueOf("token").error(),
            concat("Fail to get recipient value : Cannot retrieve field token for recipient Id ", id, " in database"));
  EXPECT_TRUE(exists("mobile"));
  EXPECT_FALSE(exists("token"));
  const auto found = m_plugin.ask(&msg::mutable_findrecipientsfromfieldrequest, [](auto& request) {
    request.set_fieldname("mobile");
    request.set_expectedfieldvalue("222");
  });
  // One id for each field that matches.
  EXPECT_THAT(found.findrecipientsfromfieldanswer().recipientids(), ElementsAre(id, id));
}

TEST_F(PluginProtocol, LogsWhatItCannotServeAndGoesOn) {
  // None of these messages gets an answer, or takeErrors would throw. Types 3 and 16 are the two
  // answers that no query is waiting for.
  m_plugin.send(&msg::mutable_devicemodelrequest, naming("absent"));
  m_plugin.send(&msg::mutable_keywordexists, naming("absent", "a"));
  m_plugin.send(&msg::mutable_declarekeyword, naming("pluginState"));
  m_plugin.send(&msg::mutable_updatedevicedetails, naming("pluginState"));
  answerBindingQuery("{}");
  answerExtraQuery("", "{}");
  reportProgress("no task", 1);
  EXPECT_THAT(takeErrors(), IsSupersetOf({EndsWith("Cannot retrieve Device Id=absent in database"),
                                          EndsWith("Fail to check if keyword exists : owner device doesn't exist."),
                                          EndsWith("unknown message type 3"), EndsWith("unknown message type 16")}));

  // A key that makes 200001 levels by its dots, and then 200000 open brackets. Handling that
  // called itself once per level could run out of stack and take the whole server down; one logged
  // error for each is expected instead.
  std::string deepPath;
  for (int level = 0; level < 200000; ++level)
    deepPath += "a.";
  setState(toVirelo::SetPluginState::kCustom, "", "{\"" + deepPath + "a\": 1}");
  setState(toVirelo::SetPluginState::kCustom, "", std::string(200000, '['));
  EXPECT_THAT(takeErrors(), SizeIs(2));
}

TEST_F(PluginProtocol, HandlesWhatWasQueuedBeforeItReportsTheEnd) {
  declare("lamp", {"a"});
  m_plugin.settle();
  {
    // Keeps the receive thread waiting until the end of this block, so that values and the state
    // are still queued when the process gets its signal.
    const database::CTransaction holdsUpTheReceiveThread(*m_host.provider());
    for (int value = 0; value < 50; ++value)
      historize({"a"}, std::to_string(value));
    setState(toVirelo::SetPluginState::kRunning, "", "{}");
    m_plugin.die(SIGTERM);
  }
  ASSERT_TRUE(eventually([&] { return !m_host.manager()->isInstanceRunning(m_plugin.id()); }));
  EXPECT_THAT(values("a"), SizeIs(50));
  // Running from the start, Running as sent last by the plugin, then Error from its end: the end
  // is recorded after the queued messages.
  EXPECT_THAT(m_host.values(m_plugin.id(), "state", "pluginState"), ElementsAre("Running", "Running", "Error"));
}

class GroupedValues : public PluginProtocol, public WithParamInterface<support::Engine> {
protected:
  GroupedValues() : PluginProtocol({}, GetParam()) {}
};
INSTANTIATE_ON_BOTH_ENGINES(GroupedValues);

// The values that wait while the lamp's keyword is taken share the next commit, without a savepoint each: the one that
// the database refuses is dropped, and the run done again without it.
TEST_P(GroupedValues, DropOnlyTheMessageThatTheDatabaseRefusesOfThoseThatWaited) {
  declare("lamp", {"a"});
  m_plugin.settle();
  if (GetParam() == support::kSqlite) {
    // Both engines get a trigger that fails the insertion of the value refused. SQLite takes the
    // condition and the abort in the trigger itself, while PostgreSQL needs a function for them.
    m_host.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON Acquisition WHEN NEW.value = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    m_host.execute(
        "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.value = 'refused' THEN RAISE EXCEPTION "
        "'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    m_host.execute("CREATE TRIGGER refuse BEFORE INSERT ON Acquisition FOR EACH ROW EXECUTE FUNCTION refuse()");
  }
  // A second capture at debug priority, since the fixture's starts at information and could miss
  // the statements that are searched for SAVEPOINT at the end.
  const support::CLogCapture statements(shared::LogPriority::debug);
  {
    database::CTransaction holdsUpTheReceiveThread(*m_host.provider());
    // Takes the lamp's keywords before the values are sent, so that the values have to wait and
    // come together in one run.
    m_host.provider()->getKeywordRequester()->lockDeviceKeywords({m_host.deviceId(m_plugin.id(), "lamp")});
    for (const auto* value : {"1", "2", "refused", "3"})
      historize({"a"}, value);
    // On PostgreSQL the test goes on once a session is seen waiting for a lock, which tells that
    // the handling of the values has run into the taken keyword.
    if (GetParam() == support::kPostgresql) {
      ASSERT_TRUE(eventually([&] {
        return !std::async(std::launch::async, [&] { return m_host.rows(support::kWaitersForLocks); }).get().empty();
      }));
    }
    // Has to come before settle: the receive thread is held up until then and could not answer the
    // request that settle waits for.
    holdsUpTheReceiveThread.commit();
  }
  m_plugin.settle();
  std::vector<std::string> errors;
  for (const auto& line : statements.lines()) {
    if (line.priority == shared::LogPriority::error && line.text.find("Error receiving") != std::string::npos)
      errors.push_back(line.text);
  }
  EXPECT_THAT(errors, ElementsAre(HasSubstr("refused")));
  // The refused value is missing and the others keep their order. The keyword's last value is 3,
  // so the run done again has brought that up to date too.
  EXPECT_THAT(values("a"), ElementsAre("1", "2", "3"));
  const auto keyword = m_host.keywordId(m_plugin.id(), "a", "lamp");
  EXPECT_EQ(m_host.layer()->getKeywordManager()->getKeyword(keyword)->lastAcquisitionValue(), "3");
  EXPECT_FALSE(statements.contains("SAVEPOINT"));
}

TEST_F(PluginProtocol, RefusesACommandThatCannotBeSent) {
  declare("lamp", {"a"});
  m_plugin.settle();
  const auto keyword = m_host.keywordId(m_plugin.id(), "a", "lamp");

  constexpr std::size_t kMoreThanAMessageHolds = 10000000;  // a hundred parts of nearly 100 kB
  // The byte 0xff alone is not valid UTF-8, and the next command is too large. Both throw, and
  // neither may leave a value in the database.
  EXPECT_THROW(m_host.gateway()->sendCommandAsync(keyword, "\xff"), CPluginException);
  EXPECT_THROW(m_host.gateway()->sendCommandAsync(keyword, std::string(kMoreThanAMessageHolds, 'x')), CPluginException);
  EXPECT_THAT(values("a"), IsEmpty());

  // At nearly 100 kB a part this text needs three parts, and it has to arrive as one whole
  // message.
  const std::string large(250000, 'x');
  m_host.gateway()->sendCommandAsync(keyword, large);
  EXPECT_TRUE(m_plugin.receive().devicecommand().body() == large);

  m_host.manager()->postDeviceRemoved(m_host.deviceId(m_plugin.id(), "lamp"));
  EXPECT_NO_THROW(m_plugin.settle()) << "its package has not asked for removal notices";
}

TEST_F(PluginProtocol, GivesEachOfSeveralCallersItsOwnAnswer) {
  std::vector<std::future<std::string>> answers;
  // Four threads ask at once, so their queries may arrive in any order. The loop below answers
  // each query with its own text, so the caller of [2] has to get [2] whichever came first. The
  // text that is no JSON fails for its own caller and leaves the other three alone.
  for (const auto* name : {"[0]", "[1]", "[2]", "no JSON"})
    answers.push_back(bindingQuery(name));
  for (std::size_t query = 0; query < answers.size(); ++query)
    answerBindingQuery(m_plugin.receive().bindingquery().query());

  for (std::size_t query = 0; query < 3; ++query)
    EXPECT_EQ(answers[query].get(), concat("[", query, "]"));
  EXPECT_THAT(answers[3].get(), StartsWith("error: Plugin doesn't answer to binding query : Error parsing JSON"));
}

TEST_F(PluginProtocol, HoldsUpNobodyElseWhileItWaitsAndFailsTheWaitsAtTheEnd) {
  const auto task = extraQuery();
  auto answer = bindingQuery("q");
  // Shows that the query has reached the plugin, so its caller is waiting when the process is
  // killed.
  m_plugin.receive();

  // Another instance is started and stopped while two answers are outstanding; neither step may be
  // held up by them.
  m_host.manager()->stopInstance(m_host.startThermostat());
  m_plugin.die(SIGKILL);

  EXPECT_EQ(answer.get(), "error: The plugin did not respond");
  EXPECT_THAT(m_host.finishedTask(task)->getException(), StartsWith("Plugin doesn't answer to extra query"));
}

TEST_F(PluginProtocol, RoutesExtraQueriesByTaskAndElseToTheOldest) {
  const std::string tasks[] = {extraQuery(), extraQuery(), extraQuery()};
  // Progress goes by the task's id, so the oldest task stays at 0. The 100 reported for the third
  // does not finish it: it still takes an answer below.
  reportProgress(tasks[1], 30);
  reportProgress(tasks[2], 100);
  m_plugin.settle();
  EXPECT_EQ(m_host.scheduler()->getTask(tasks[0])->getProgression(), 0);
  EXPECT_EQ(m_host.scheduler()->getTask(tasks[1])->getProgression(), 30);

  // The second task is answered by its id. An empty id goes to the oldest one waiting: first to
  // task 0 and then, as task 1 is done, to task 2. So each task gets the number of its own index.
  answerExtraQuery(tasks[1], "[1]");
  answerExtraQuery("", "[0]");
  answerExtraQuery("", "[2]");
  for (int index = 0; index < 3; ++index)
    EXPECT_EQ(m_host.finishedTask(tasks[index])->getTaskData().serialize(), concat("[", index, "]"));
}

TEST_F(PluginProtocol, LetsTheSchedulerInterruptAnExtraQuery) {
  const auto task = extraQuery();
  // Ends the wait although the plugin has said nothing. The answer that comes later finds no query
  // waiting and is logged as unexpected.
  m_host.scheduler()->stop();
  EXPECT_EQ(m_host.scheduler()->getTask(task)->getMessage(), "task.interrupted");

  answerExtraQuery(task, "{}");
  EXPECT_THAT(takeErrors(), Contains(EndsWith("unknown message type 16")));
}

TEST_F(ImpatientPluginProtocol, FailsAQueryThatIsAnsweredTooLate) {
  EXPECT_EQ(bindingQuery("q").get(), "error: The plugin did not respond");
  // The query that ran out of time still lies in the inbox. It has to be taken out here, or
  // extraQuery would receive it in place of its own.
  m_plugin.receive();
  const auto task = extraQuery();
  EXPECT_EQ(m_host.finishedTask(task)->getException(),
            "Plugin doesn't answer to extra query : No answer from plugin when sending message 9");

  // These three come after both waits have ended. The two answers are logged as unexpected, the
  // progress passes without an error, and the task stays failed.
  answerBindingQuery("{}");
  reportProgress(task, 100);
  answerExtraQuery(task, "{}");
  EXPECT_THAT(takeErrors(), ElementsAre(EndsWith("unknown message type 3"), EndsWith("unknown message type 16")));
  EXPECT_EQ(m_host.finishedTask(task)->getStatus(), task::ETaskStatus::kFail);
}

TEST_F(ImpatientPluginProtocol, TellsThatThePluginDidNotRespondToEachRequestThatWaitsForItsAnswer) {
  declare("lamp", {"a"});
  m_plugin.settle();
  const auto schema = boost::make_shared<callback::CSynchronousCallback<CDataContainer>>();
  m_host.gateway()->sendDeviceConfigurationSchemaRequest(m_host.deviceId(m_plugin.id(), "lamp"), schema);
  EXPECT_TRUE(m_plugin.receive().has_deviceconfigurationschemarequest());
  const auto creation = boost::make_shared<callback::CSynchronousCallback<std::string>>();
  m_host.gateway()->sendManuallyDeviceCreationRequest(m_plugin.id(), CManuallyDeviceCreationData("d", "t", {}),
                                                      creation);
  EXPECT_TRUE(m_plugin.receive().has_manuallydevicecreation());

  // Both requests have themselves waited for the plugin until the timeout, so the callbacks
  // already hold their results and zero seconds are enough.
  EXPECT_EQ(schema->waitForResult(boost::posix_time::seconds(0)).value().ErrorMessage, "The plugin did not respond");
  EXPECT_EQ(creation->waitForResult(boost::posix_time::seconds(0)).value().ErrorMessage, "The plugin did not respond");
}

TEST_F(NarrowPluginProtocol, TellsFurtherCallersAtOnceThatAPluginWhichKeepsOthersWaitingIsBusy) {
  declare("lamp", {"a"});
  m_plugin.settle();
  const auto keyword = m_host.keywordId(m_plugin.id(), "a", "lamp");
  const auto commandRefusal = [&] {
    return support::messageOf<CPluginException>([&] { m_host.gateway()->sendCommandAsync(keyword, "1"); });
  };

  // Takes the one place there is for waiting callers. Receiving the query below shows that the
  // place is taken before the others try.
  auto waiting = bindingQuery("[0]");
  EXPECT_EQ(m_plugin.receive().bindingquery().query(), "[0]");
  const auto busy = concat("Plugin instance #", m_plugin.id(), " is busy : it keeps other requests waiting");
  // The command is refused while the place is taken, though it needs no answer from the plugin,
  // and so are the binding query and the extra query after it.
  EXPECT_EQ(commandRefusal(), busy);
  EXPECT_EQ(bindingQuery("late").get(), "error: Plugin doesn't answer to binding query : " + busy);
  const auto task = m_host.gateway()->sendExtraQueryAsync(
      m_plugin.id(), boost::make_shared<CExtraQueryData>("scan", CDataContainer(), ""));
  EXPECT_EQ(m_host.finishedTask(task)->getException(), "Plugin doesn't answer to extra query : " + busy);

  answerBindingQuery("[0]");
  // Once this caller has its answer the place is free again, and the command that was refused
  // before now reaches the plugin.
  EXPECT_EQ(waiting.get(), "[0]");
  EXPECT_EQ(commandRefusal(), "<nothing thrown>");
  EXPECT_TRUE(m_plugin.receive().has_devicecommand());
}

}  // namespace
}  // namespace pluginSystem::test
