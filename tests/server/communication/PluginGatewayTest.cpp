/*
 * Checks the gateway that carries commands, queries and device changes to a plugin, on both
 * database engines and with a running thermostat plugin. Some calls answer through a callback,
 * which answerTo turns into text; others throw, or store a value that the tests read back. The
 * plugin notes what it receives, and the tests wait for such a note before they judge what was
 * sent. The word "fail" as a name or type makes the plugin refuse.
 */
#include <gmock/gmock.h>

#include "server/callback/SynchronousCallback.h"
#include "server/communication/PluginGateway.h"
#include "server/dataAccessLayer/IAcquisitionHistorizer.h"
#include "server/database/DatabaseException.h"
#include "server/database/common/SpaceFloor.h"
#include "server/pluginSystem/Requests.h"
#include "shared/Text.h"
#include "support/Expectations.h"
#include "support/plugins/PluginHost.h"

namespace communication {
namespace {

using namespace pluginSystem;
using namespace testing;
using shared::CDataContainer;
using shared::concat;
using support::messageOf;

/// The result, or "error: " and the message.
template <typename Result, typename Send>
std::string answerTo(const Send& send) {
  // Turns a call with a callback into one that waits. If no answer comes within 30 seconds, value
  // throws, and the test fails rather than hangs.
  const auto waiter = boost::make_shared<callback::CSynchronousCallback<Result>>();
  send(waiter);
  const auto answer = waiter->waitForResult(boost::posix_time::seconds(30)).value();
  return answer.Success ? concat(answer.Result) : "error: " + answer.ErrorMessage;
}

class PluginGateway : public TestWithParam<support::Engine> {
protected:
  void command(const std::string& keyword, const std::string& body) const {
    m_gateway.sendCommandAsync(m_host.keywordId(m_id, keyword), body);
  }

  std::string bindingQuery(const std::string& name) const {
    return answerTo<CDataContainer>(
        [&](auto waiter) { m_gateway.sendBindingQueryRequest(m_id, CBindingQueryData(name), waiter); });
  }

  std::string schema(int deviceId) const {
    return answerTo<CDataContainer>(
        [&](auto waiter) { m_gateway.sendDeviceConfigurationSchemaRequest(deviceId, waiter); });
  }

  std::string creation(const std::string& type) const {
    const CManuallyDeviceCreationData data("radiator", type, CDataContainer(R"({"room": "hall"})"));
    return answerTo<std::string>([&](auto waiter) { m_gateway.sendManuallyDeviceCreationRequest(m_id, data, waiter); });
  }

  boost::shared_ptr<task::IInstance> extraQuery(const std::string& name, const std::string& device) const {
    return m_host.finishedTask(m_gateway.sendExtraQueryAsync(
        m_id, boost::make_shared<CExtraQueryData>(name, CDataContainer(R"({"a": 1})"), device)));
  }

  // The order of these members matters: the gateway is a reference into the host, the thermostat
  // needs the host to start, and its device can be looked up by the instance's id once it runs.
  support::CPluginHost m_host{GetParam()};
  ISendMessageAsync& m_gateway = *m_host.gateway();
  const int m_id = m_host.startThermostat();
  const int m_device = m_host.deviceId(m_id);
};
INSTANTIATE_ON_BOTH_ENGINES(PluginGateway);

TEST_P(PluginGateway, SendsAndStoresACommandToAWritableKeyword) {
  EXPECT_EQ(messageOf([&] { command("temperature", "30"); }),
            concat("Keyword ", m_host.keywordId(m_id, "temperature"), " is not writable"));

  command("setpoint", "19");

  EXPECT_THAT(m_host.values(m_id, "setpoint"), ElementsAre("19"));
  ASSERT_TRUE(m_host.thermostatReceives(m_id, "command thermostat.setpoint=19"));
  // The thermostat takes the new setpoint over as its temperature, hence the 19 after the first
  // 20.5. The refused 30 is missing, so a command to a read-only keyword is not stored either.
  EXPECT_THAT(m_host.values(m_id, "temperature"), ElementsAre("20.5", "19"));
}

/// Stores nothing, as on a disk below the floor of free room, or fails as a database that can't write.
class CFailingHistorizer final : public dataAccessLayer::IAcquisitionHistorizer {
public:
  explicit CFailingHistorizer(bool isBelowTheFloor) : m_isBelowTheFloor(isBelowTheFloor) {}

  void saveData(int, const IHistorizable&) override { fail(); }
  void saveData(const std::vector<int>&, const std::vector<boost::shared_ptr<const IHistorizable>>&) override {
    fail();
  }
  void saveDeviceData(int, const std::vector<boost::shared_ptr<const IHistorizable>>&) override { fail(); }

private:
  void fail() {
    if (!m_isBelowTheFloor)
      throw database::CDatabaseException("disk I/O error");
    // The room is given as 0 against a floor of 1, so the requirement can't be met, however often
    // it is asked.
    m_floor.requireRoom();
  }

  const bool m_isBelowTheFloor;
  database::common::CSpaceFloor m_floor{1, [] { return std::uint64_t{0}; }};
};

TEST_P(PluginGateway, SendsACommandBelowTheFloorAsASuccessThoughItsValueIsNotStored) {
  const auto setpoint = m_host.keywordId(m_id, "setpoint");
  // Both gateways use the host's own plugin manager, so their commands reach the real thermostat,
  // and just the storing differs. Lack of room is passed over in silence, while another database
  // error reaches the caller, though the plugin has the command by then.
  CPluginGateway belowTheFloor(m_host.provider(), boost::make_shared<CFailingHistorizer>(true), m_host.manager());
  CPluginGateway failing(m_host.provider(), boost::make_shared<CFailingHistorizer>(false), m_host.manager());

  EXPECT_NO_THROW(belowTheFloor.sendCommandAsync(setpoint, "19"));
  EXPECT_EQ(messageOf<database::CDatabaseException>([&] { failing.sendCommandAsync(setpoint, "20"); }),
            "disk I/O error");

  ASSERT_TRUE(m_host.thermostatReceives(m_id, "command thermostat.setpoint=19"));
  EXPECT_TRUE(m_host.thermostatReceives(m_id, "command thermostat.setpoint=20"));
  EXPECT_THAT(m_host.values(m_id, "setpoint"), IsEmpty());
}

TEST_P(PluginGateway, BringsBackResultsAndRefusals) {
  EXPECT_EQ(bindingQuery("ports"), R"({"query":"ports"})");
  EXPECT_EQ(bindingQuery("fail"), "error: refused");
  EXPECT_EQ(schema(m_device), R"({"room":{"type":"string"}})");
  EXPECT_EQ(schema(m_host.addDevice("fail", m_id)), "error: refused");

  // The device has to be there first. The plugin then gives it the keyword "heating", and the last
  // line of the test finds it by the device's name.
  m_host.addDevice("radiator", m_id);
  EXPECT_EQ(creation("fail"), "error: refused");
  EXPECT_EQ(creation("valve"), "");
  EXPECT_TRUE(m_host.thermostatReceives(m_id, R"(creation of radiator valve {"room":"hall"})"));
  EXPECT_NO_THROW(m_host.keywordId(m_id, "heating", "radiator"));
}

TEST_P(PluginGateway, RunsAnExtraQueryAsATask) {
  const auto granted = extraQuery("pair", "thermostat");
  EXPECT_EQ(granted->getName(), "plugins.thermostat:deviceExtraQueries.pair.name");
  EXPECT_EQ(granted->getStatus(), task::ETaskStatus::kSuccess);
  EXPECT_EQ(granted->getMessage(), "plugins.extraquery.success");
  EXPECT_EQ(granted->getTaskData().serialize(), R"({"query":"pair","device":"thermostat","data":{"a":1}})");

  // Without a device the task is named under extraQueries instead of deviceExtraQueries. A refusal
  // ends the task as failed, with the plugin's text as its exception.
  const auto refused = extraQuery("fail", "");
  EXPECT_EQ(refused->getName(), "plugins.thermostat:extraQueries.fail.name");
  EXPECT_EQ(refused->getStatus(), task::ETaskStatus::kFail);
  EXPECT_EQ(refused->getMessage(), "plugins.extraquery.fail");
  EXPECT_EQ(refused->getException(), "refused");
}

TEST_P(PluginGateway, TellsOfADevicesConfigurationAndRemovalUnlessItIsBlacklisted) {
  const auto hidden = m_host.addDevice("hidden", m_id);
  m_host.layer()->getDeviceManager()->updateDeviceBlacklistState(hidden, true);
  EXPECT_THROW(m_gateway.sendSetDeviceConfigurationAsync(hidden, {}), shared::exception::CEmptyResult);
  EXPECT_THROW(schema(hidden), shared::exception::CEmptyResult);
  m_host.manager()->postDeviceRemoved(hidden);

  m_gateway.sendSetDeviceConfigurationAsync(m_device, CDataContainer(R"({"room": "hall"})"));
  m_host.manager()->postDeviceRemoved(m_device);

  // The removal was sent last, so once it has arrived the earlier messages have too. The list then
  // holds exactly two entries, the configuration and the removal of the thermostat, which shows
  // that nothing about the hidden device got through.
  ASSERT_TRUE(m_host.thermostatReceives(m_id, "removal of thermostat {}"));
  EXPECT_THAT(m_host.values(m_id, "received"), ElementsAre(R"(configuration of thermostat {"room":"hall"})", _));
}

TEST_P(PluginGateway, SaysThatAnInstanceIsNotRunning) {
  m_host.manager()->stopInstance(m_id);
  const auto reason = concat("Plugin instance #", m_id, " is not running");

  // Calls without a callback throw the reason, and the command's value is not stored. Those with a
  // callback do not throw but answer with an error that ends in the same reason. The notice of a
  // removed device is dropped without a complaint.
  EXPECT_EQ(messageOf<CPluginException>([&] { command("heating", "1"); }), reason);
  EXPECT_THAT(m_host.values(m_id, "heating"), IsEmpty());
  EXPECT_EQ(messageOf<CPluginException>([&] { extraQuery("pair", ""); }), reason);
  EXPECT_EQ(messageOf<CPluginException>([&] { m_gateway.sendSetDeviceConfigurationAsync(m_device, {}); }), reason);
  EXPECT_EQ(bindingQuery("ports"), "error: Error when requesting binding query " + reason);
  EXPECT_EQ(schema(m_device),
            "error: Error when requesting DeviceConfigurationSchema on device thermostat : " + reason);
  EXPECT_THAT(creation("valve"), EndsWith(reason));
  EXPECT_NO_THROW(m_host.manager()->postDeviceRemoved(m_device));
}

}  // namespace
}  // namespace communication
