/*
 * Checks what a script gets back from the server: answers, error texts, commands sent out and the
 * ends of its waits. Most tests run a small script through the whole chain of rule manager,
 * interpreter process and database, and compare what it printed plus its error. The last three go
 * straight to the implementation, the adapter or the sun times, with a stopped clock or a request
 * that no script can be relied on to send.
 */
#include "RulesFixture.h"
#include "server/automation/script/GeneralInfo.h"
#include "server/automation/script/IpcAdapter.h"
#include "server/automation/script/VScriptApiImplementation.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IRecipientRequester.h"
#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"

namespace automation::script {
namespace {

using namespace std::chrono_literals;
using shared::concat;
using shared::plugin::vPluginApi::EKeywordAccessMode;
using shared::plugin::vPluginApi::historization::CSwitch;
using shared::script::vScriptApi::CWaitForEventResult;
using shared::script::vScriptApi::EInfoKey;
using testing::HasSubstr;
using testing::MatchesRegex;

shared::currentTime::CProvider clockAt(const char* isoTime) {
  struct CStoppedClock : shared::currentTime::ICurrentTime {
    boost::posix_time::ptime now() const override { return time; }
    boost::posix_time::ptime time;
  };
  const auto clock = boost::make_shared<CStoppedClock>();
  clock->time = shared::dateTime::fromIsoString(isoTime);
  return shared::currentTime::CProvider(clock);
}

/// The keyword 1, "power" of the device "Hall lamp", is on; 2 and 3 belong to two devices named "twin" and have no
/// value.
class ScriptApi : public CRulesFixture {
protected:
  ScriptApi() {
    m_power.set(true);
    // Ids are given in the order of insertion, so devices and keywords are numbered 1 to 3 here,
    // and the tests use these numbers directly. The name and the friendly name differ on purpose.
    for (const auto& [name, friendlyName] : {std::pair("a", "Hall lamp"), {"b", "twin"}, {"c", "twin"}}) {
      const int device = m_data.addDevice(name);
      m_data.provider()->getDeviceRequester()->updateDeviceFriendlyName(device, friendlyName);
      m_data.addKeyword(device, m_power);
    }
    report(1);

    database::entities::CRecipient recipient;
    recipient.firstName = "Ada";
    recipient.lastName = "King";
    m_data.provider()->getRecipientRequester()->addRecipient(recipient);
  }

  void report(int keywordId) { m_data.layer()->getAcquisitionHistorizer()->saveData(keywordId, m_power); }

  /// What the script printed, and then its error.
  std::string outcomeOf(
      const std::string& code, const std::function<void()>& meanwhile = [] {}) {
    const int id = start(code);
    // meanwhile runs at each poll until the script has ended, not once. A value reported before
    // the script reaches its wait is therefore followed by another, and no exact timing is needed.
    EXPECT_TRUE(eventually([&] {
      meanwhile();
      return stateOf(id) != "Running";
    }));
    return m_rules->getRuleLog(id) + m_rules->getRule(id)->errorMessage();
  }

  CSwitch m_power{"power", EKeywordAccessMode::kGetSet};
};

TEST_F(ScriptApi, AnswersEveryQuestion) {
  // The patterns must match the whole output. Sunrise and sunset follow the real date, so they
  // allow the range of a year in Paris. The longitude 2.3522219 comes out as 2.35222, with six
  // significant digits, and a keyword without a value prints an empty line.
  const std::pair<const char*, const char*> cases[] = {
      {"getKeywordId \"Hall lamp\" power", "1"},
      {"getRecipientId Ada King", "1"},
      {"getKeywordsByCapacity switch", "1 2 3"},
      {"getKeywordsByCapacity none", ""},
      {"getKeywordName 2", "power"},
      {"getKeywordDeviceName 2", "twin"},
      {"readKeyword 1", "1"},
      {"readKeyword 2", ""},
      {"readKeywordDetails 1",
       R"(\{"Id":1,"DeviceId":1,"CapacityName":"switch","AccessMode":"GetSet","FriendlyName":"power","Type":"Bool",)"
       R"("Units":".*","TypeInfo":\{\},"Measure":"Absolute","Details":\{\},"LastAcquisitionValue":"1",)"
       R"("LastAcquisitionDate":"[0-9]{8}T[0-9.]+"\})"},
      {"getInfo Sunrise", "0[5-8]:[0-5][0-9]"},
      {"getInfo Sunset", "(1[6-9]|2[01]):[0-5][0-9]"},
      {"getInfo Latitude", "48.853"},
      {"getInfo Longitude", "2.35222"},
      {"getInfo Altitude", "35"},
      {"getInfo VireloServerOS", ".+"},
      {"getInfo VireloServerVersion", R"(\{"version":"[^"]+"\})"},
  };
  for (const auto& [call, pattern] : cases)
    EXPECT_THAT(outcomeOf(concat("result = ", call, "\nprint $result")), MatchesRegex(concat(pattern, "\n"))) << call;
}

TEST_F(ScriptApi, AnswersEveryFailureWithItsText) {
  // Devices are looked up by their friendly name: "a" is the name of the first device, but it is
  // shown as "Hall lamp", so "a" is not found. "twin" fits two devices, and neither is picked.
  const std::pair<const char*, const char*> cases[] = {
      {"getKeywordId a power", "getKeywordId, keyword power for device a not found"},
      {"getKeywordId twin power",
       "getKeywordId, several keywords found for power for device twin. Please rename keywords or device."},
      {"getRecipientId Ada Byron", "getRecipientId, recipient for Ada Byron not found"},
      {"getKeywordName 9", "not found"},
      {"getKeywordDeviceName 9", "not found"},
      {"readKeyword 9", "Keyword ID#9 not found"},
      {"readKeywordDetails 9", "Keyword ID#9 not found"},
      {"writeKeyword 9 1", "Keyword ID#9 not found"},
      {"writeKeyword 2 1", "the plugin is away"},
      {"sendNotification 9 9 text", "Keyword ID#9 not found"},
      {"sendNotification 1 9 text", "Recipient ID#9 not found"},
      {"waitForNextAcquisition 9", "Keyword ID#9 not found"},
      {"waitForNextAcquisitions \"\" 1 9", "Keyword ID#9 not found"},
      {"waitForEvent \"\" 1 9", "Keyword ID#9 not found"},
      {"waitForEvent soon", "bad lexical cast"},
  };
  EXPECT_CALL(*m_gateway, sendCommandAsync(2, "1")).WillOnce(testing::Throw(std::runtime_error("the plugin is away")));
  for (const auto& [call, text] : cases)
    EXPECT_THAT(outcomeOf(call), HasSubstr(text)) << call;
  EXPECT_TRUE(m_log.contains("waitForEvent : bad lexical cast"));
}

// As the database reads it, so that the protocol can carry it.
TEST_F(ScriptApi, GivesAStoredNameThatIsNotUtf8WithAQuestionMarkForEachWrongSequence) {
  m_data.layer()->getKeywordManager()->updateKeywordFriendlyName(1, "no UTF-8 \xe9");
  EXPECT_EQ(outcomeOf("name = getKeywordName 1\nprint $name"), "no UTF-8 ?\n");
}

TEST_F(ScriptApi, SendsCommandsAndNotifications) {
  EXPECT_CALL(*m_gateway, sendCommandAsync(1, "0"));
  // A notification travels as a command to keyword 2, with the recipient's id 1 in "to". The empty
  // outcome means that the script printed nothing and had no error.
  EXPECT_CALL(*m_gateway, sendCommandAsync(2, R"({"to":1,"from":0,"body":"It rains"})"));
  EXPECT_EQ(outcomeOf("writeKeyword 1 0\nsendNotification 2 1 \"It rains\""), "");
}

TEST_F(ScriptApi, EndsAWaitOnlyWithAValueOfItsKeywordsOrItsTimeOut) {
  // Values arrive for the keywords 1 and 2, and none for 3. A wait on 3, 2 and 2 thus gives "2 1",
  // the keyword and its value, though 1 is reported first and 2 is listed twice. A negative
  // time-out ends the wait at once as a timeout.
  const std::pair<const char*, const char*> cases[] = {
      {"v = waitForNextAcquisition 2\nprint $v", "1"},
      {"k v = waitForNextAcquisitions 01:00:00 3 2 2\nprint $k $v", "2 1"},
      {"t k v = waitForEvent \"\" 3 2\nprint $t $k $v", "Keyword 2 1"},
      {"v = waitForNextAcquisition 3 00:00:00.05\nprint $v", ""},
      {"k v = waitForNextAcquisitions 00:00:00.05 3\nprint $k $v", "-1 "},
      {"t k v = waitForEvent 00:00:00.05\nprint $t $k $v", "Timeout -1 [0-9]{8}T[0-9.]+"},
      {"t k v = waitForEvent -00:00:01 3\nprint $t", "Timeout"},
  };
  const auto reportValues = [this] {
    report(1);
    report(2);
  };
  for (const auto& [code, pattern] : cases)
    EXPECT_THAT(outcomeOf(code, reportValues), MatchesRegex(concat(pattern, "\n"))) << code;
}

TEST(ScriptWait, EndsAtTheNextMinuteUnlessItsTimeOutComesFirst) {
  // The clock stands 10 ms before the next minute. A time-out of 0.01 s falls on the same moment,
  // and the minute wins; 0.009 s comes 1 ms earlier and gives a timeout. With false the minute is
  // not waited for, so even 0.02 s, which goes past it, ends as a timeout.
  CVScriptApiImplementation api({}, clockAt("20201231T235959.990000"));
  for (const auto* timeout : {"", "01:00:00", "00:00:00.01"})
    EXPECT_EQ(api.waitForEvent({}, true, timeout).type, CWaitForEventResult::kDateTime) << timeout;
  EXPECT_EQ(api.waitForEvent({}, true, "00:00:00.009").type, CWaitForEventResult::kTimeout);
  EXPECT_EQ(api.waitForEvent({}, false, "00:00:00.02").type, CWaitForEventResult::kTimeout);
}

TEST(ScriptAdapter, RefusesAnInformationKeyThatTheProtocolLacks) {
  using Channel = shared::communication::CChannel<script_IPC::toVirelo::msg, script_IPC::toScript::msg>;
  const CIpcAdapter adapter(boost::make_shared<CVScriptApiImplementation>(Services{}), /*ruleId*/ 1);
  // The test takes the script's end of the channel itself, as this is how it can send a key
  // outside the enumeration.
  Channel script(shared::communication::kScriptProtocol, Channel::ChildEnd{adapter.id()});
  script.start("script", [](const auto&) {});

  script_IPC::toVirelo::msg request;
  request.mutable_getinfo()->set_key(static_cast<script_IPC::toVirelo::GetInfo::Key>(7));
  EXPECT_EQ(script.ask(request, &script_IPC::toScript::msg::has_error, 60s).error(), "Invalid parameter GetInfo key 7");
}

TEST(DayLight, IsGivenInLocalTimeAndEmptyWhenTheSunDoesNotCrossTheHorizon) {
  struct Case {
    double latitude;
    double longitude;
    const char* zone;
    const char* now;
    const char* expected;
  };
  // Paris in June is two hours ahead of UTC, so 05:47 there is 03:47 in UTC, which is also what
  // the unknown zone gives. At latitude 80 the sun stays up in June and down in December; both
  // texts are empty then, and the space between them remains.
  const Case cases[] = {
      {48.853, 2.35, "Europe/Paris", "20200621T120000", "05:47 21:57"},
      {48.853, 2.35, "Europe/Paris", "20201221T235900", "08:41 16:56"},
      {35.7, 139.7, "Asia/Tokyo", "20200621T000000", "04:25 19:00"},
      {48.853, 2.35, "Nowhere/Town", "20200621T120000", "03:47 19:57"},
      {80, 2.35, "Europe/Paris", "20200621T120000", " "},
      {80, 2.35, "Europe/Paris", "20201221T120000", " "},
  };
  for (const auto& each : cases) {
    const CGeneralInfo info(boost::make_shared<CFixedLocation>(each.latitude, each.longitude),
                            dateTime::CTimeZoneProviderFromId(each.zone), clockAt(each.now));
    EXPECT_EQ(info.get(EInfoKey::kSunrise) + " " + info.get(EInfoKey::kSunset), each.expected) << each.zone;
  }
}

}  // namespace
}  // namespace automation::script
