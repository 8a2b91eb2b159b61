/*
 * Runs the device routes that look for merge candidates and that read last values, through the
 * real dispatcher, service and managers. The fixture fills a database through one provider, and
 * the service reads it through another whose engine counts statements, so a test can bound the
 * cost of a request as well as its result. The longer answers are also read piece by piece to
 * check the size of the pages and that they join up to the whole text. Loading the provider has to
 * come before building the managers and the service.
 */
#include <memory>

#include <gmock/gmock.h>

#include "server/communication/ISendMessageAsync.h"
#include "server/dataAccessLayer/DeviceManager.h"
#include "server/dataAccessLayer/KeywordManager.h"
#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/common/DataProvider.h"
#include "server/pluginSystem/Manager.h"
#include "server/web/rest/RestDispatcher.h"
#include "server/web/rest/service/Device.h"
#include "shared/DataContainer.h"
#include "shared/Text.h"
#include "support/database/CountingEngine.h"
#include "support/database/TestDatabase.h"

namespace web::rest::service {
namespace {

using shared::CDataContainer;

// These routes tell no plugin.
struct CSilentPlugins : communication::ISendMessageAsync {
  // Nothing here does any work, and the callbacks are dropped without being called, so a route
  // that waited for a plugin's reply would not get one from this class.
  void sendCommandAsync(int, const std::string&) override {}
  std::string sendExtraQueryAsync(int, boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData>) override {
    return {};
  }
  void sendManuallyDeviceCreationRequest(int, const shared::plugin::vPluginApi::IManuallyDeviceCreationData&,
                                         Callback<std::string>) override {}
  void sendBindingQueryRequest(int, const shared::plugin::vPluginApi::IBindingQueryData&,
                               Callback<CDataContainer>) override {}
  void sendDeviceConfigurationSchemaRequest(int, Callback<CDataContainer>) override {}
  void sendSetDeviceConfigurationAsync(int, const CDataContainer&) override {}
};

/// Devices of one plugin and type, each with the same two keywords, but for the last, whose second one differs.
class DeviceRoutes : public support::COnBothEngines {
protected:
  static constexpr int kDevices = 30;

  void SetUp() override {
    const auto devices = m_database.provider()->getDeviceRequester();
    const auto keywords = m_database.provider()->getKeywordRequester();
    for (int index = 0; index < kDevices; ++index) {
      // The plugin and the type are the same for all, so the devices differ only in their names
      // and in the keywords added below.
      const int device = devices->createDevice(7, shared::concat("lamp", index), "", "lamp", "", {})->id();
      m_devices.push_back(device);
      std::vector<database::entities::CKeyword> pair(2);
      for (auto& keyword : pair) {
        keyword.deviceId = device;
        keyword.capacityName = "switch";
        keyword.accessMode = shared::plugin::vPluginApi::EKeywordAccessMode::kGetSet;
        keyword.type = shared::plugin::vPluginApi::EKeywordDataType::kBool;
        keyword.measure = shared::plugin::vPluginApi::EMeasureType::kAbsolute;
      }
      pair[0].name = "state";
      // The last device thus shares only "state" with the first one, while the others share both
      // of their keywords.
      pair[1].name = index == kDevices - 1 ? "other" : "power";
      keywords->addKeywords(pair);
    }
    ASSERT_TRUE(m_provider->load());
    m_provider->stopTimerTasks();
    // The managers and the service take the requesters as they are made.
    const auto keywordManager = boost::make_shared<dataAccessLayer::CKeywordManager>(m_provider);
    // Both managers and the service are given the same provider, and the device manager the same
    // keyword manager as the service, so all their statements go through the counting engine.
    m_service = std::make_unique<CDevice>(
        m_provider, nullptr, boost::make_shared<dataAccessLayer::CDeviceManager>(m_provider, keywordManager),
        keywordManager, m_plugins, boost::posix_time::seconds(1));
    m_service->configureDispatcher(m_dispatcher);
  }

  /// The answer's data, and the statements that it took.
  std::pair<CDataContainer, int> answer(const std::string& method, const std::string& url,
                                        const std::string& body = "") const {
    // The difference counts the statements of this one request, with reading its text included,
    // since an answer in pieces may query the database while it is read.
    const int before = m_engine->statements();
    const CDataContainer answer(m_dispatcher.dispatch(method, splitWords(url), body)->wholeText());
    EXPECT_TRUE(answer.get<bool>("result")) << answer.serialize();
    return {answer.get<CDataContainer>("data"), m_engine->statements() - before};
  }

  const boost::shared_ptr<support::CCountingEngine> m_engine =
      boost::make_shared<support::CCountingEngine>(m_database.provider()->getDatabaseRequester());
  const boost::shared_ptr<database::common::CDataProvider> m_provider =
      boost::make_shared<database::common::CDataProvider>(m_engine, 0);
  CSilentPlugins m_plugins;
  // Held by pointer because it can be built only in SetUp, after the provider has loaded.
  std::unique_ptr<CDevice> m_service;
  CRestDispatcher m_dispatcher;
  std::vector<int> m_devices;
};
INSTANTIATE_ON_BOTH_ENGINES(DeviceRoutes);

TEST_P(DeviceRoutes, FindTheCandidatesOfAMergeAndTheirKeywordsInAFewStatements) {
  const auto [found, statements] = answer("GET", shared::concat("device/", m_devices[0], "/compatibleForMergeDevice"));

  // There are 29 candidates, so even one statement for each would go over this bound.
  EXPECT_LE(statements, 16) << "a page of candidates at a time, not one candidate";
  const auto candidates = found.get<std::vector<CDataContainer>>("compatibleDevices");
  // The device itself is not among its own candidates.
  ASSERT_EQ(candidates.size(), kDevices - 1u);
  EXPECT_EQ(candidates.front().get<int>("id"), m_devices[1]);
  const auto pairs = found.get<CDataContainer>("commonKeywordsByDevice");
  EXPECT_EQ(pairs.getKeys().front(), std::to_string(m_devices[1]));
  // The second device has both keywords in common with the first, which makes two pairs. The last
  // device has one, because its "other" has no counterpart.
  EXPECT_EQ(pairs.get<std::vector<CDataContainer>>(std::to_string(m_devices[1]), CDataContainer::kWholeName).size(),
            2u);
  EXPECT_EQ(pairs.get<std::vector<CDataContainer>>(std::to_string(m_devices.back()), CDataContainer::kWholeName).size(),
            1u);
}

// Read a page at a time as it is asked for, so that a client that reads slowly holds a page of the answer and not all
// of it; the pages together are the answer made whole.
TEST_P(DeviceRoutes, TheCandidatesOfAMergeAreWrittenInPagesAsTheyAreAskedFor) {
  // Details long enough that the candidates' pairs fill several pages, and values whose dates do not move.
  const std::string details(8000, 'd');
  // The update has no condition, so every keyword gets the long details. The 28 candidates with
  // two pairs and the one with a single pair make 57 pairs to write.
  m_database.execute(shared::concat(R"(UPDATE Keyword SET details = '{"note":")", details,
                                    R"("}', lastAcquisitionValue = '1', lastAcquisitionDate = '20240101T000000')"));
  const auto url = splitWords(shared::concat("device/", m_devices[0], "/compatibleForMergeDevice"));
  // An answer can be read only once, so the whole text and the pages come from two requests. They
  // can be equal only because nothing in the database changes between them.
  const auto whole = m_dispatcher.dispatch("GET", url, "")->wholeText();
  const auto pieces = m_dispatcher.dispatch("GET", url, "");
  ASSERT_TRUE(pieces->isInPieces());

  std::string text;
  int count = 0;
  // The count goes up after the last page too, since the step of the loop runs before its
  // condition is tested.
  for (bool more = true; more; ++count) {
    const auto before = text.size();
    more = pieces->appendNext(text);
    // A page may go past 64 KiB by the candidate that fills it. With two pairs of two keywords
    // that is at most four details, or 32,000 bytes, and 4000 more are left for the other members:
    // 101,536 bytes in all.
    EXPECT_LE(text.size() - before, 64 * 1024 + 4 * details.size() + 4000);
  }
  // Compared as a plain truth so that a failure prints the two sizes and not two very long texts.
  EXPECT_TRUE(text == whole) << whole.size() << " bytes whole, " << text.size() << " in pages";
  EXPECT_GE(count, 8);
  const CDataContainer answer(text);
  EXPECT_EQ(answer.get<std::vector<CDataContainer>>("data.compatibleDevices").size(), kDevices - 1u);
  EXPECT_EQ(answer.get<CDataContainer>("data.commonKeywordsByDevice").getKeys().size(), kDevices - 1u);

  // The plugin and the type match, but this device has no keywords and so nothing in common with
  // any other. Both members must still be there, empty, which shows that the pages close properly
  // when there is nothing to put in them.
  const auto lonely = m_database.provider()->getDeviceRequester()->createDevice(7, "alone", "", "lamp", "", {})->id();
  EXPECT_EQ(
      m_dispatcher.dispatch("GET", splitWords(shared::concat("device/", lonely, "/compatibleForMergeDevice")), "")
          ->wholeText(),
      R"({"result":true,"message":"","data":{"compatibleDevices":[],"commonKeywordsByDevice":{}}})");
}

// Each keyword once, in the order of the ids, whatever the list's order and repeats; the later values longer than the
// first ones, which the answer's room is measured on.
TEST_P(DeviceRoutes, TheLastValuesOfAListAreItsKeywordsOnceInTheOrderOfTheirIds) {
  const auto requester = m_database.provider()->getKeywordRequester();
  // These ten join the 60 keywords of the fixture, which takes the list past the 64 that the test
  // requires below.
  std::vector<database::entities::CKeyword> more(10);
  for (std::size_t index = 0; index < more.size(); ++index) {
    more[index].deviceId = m_devices[0];
    more[index].capacityName = "temperature";
    more[index].accessMode = shared::plugin::vPluginApi::EKeywordAccessMode::kGet;
    more[index].type = shared::plugin::vPluginApi::EKeywordDataType::kNumeric;
    more[index].measure = shared::plugin::vPluginApi::EMeasureType::kAbsolute;
    more[index].name = shared::concat("probe", index);
  }
  requester->addKeywords(more);
  std::vector<int> ids;
  for (const auto& keyword : requester->getAllKeywords())
    ids.push_back(keyword->id());
  ASSERT_GT(ids.size(), 64u);
  std::string expected = "{";
  for (const int id : ids) {
    // The value is as many letters as the id says, then a quote and a line break. Keyword 3 stores
    // vvv and those two characters, and the answer must write them escaped, as vvv\"\n. The
    // lengths grow with the ids, so the first values are the shortest.
    requester->updateLastValue(id, "20240105T100000", shared::concat(std::string(id, 'v'), "\"\n"));
    // Only the opening brace makes the text one character long, so the first entry gets no comma
    // before it.
    expected += shared::concat(expected.size() > 1 ? "," : "", '"', id, R"(":")", std::string(id, 'v'), R"(\"\n")");
  }
  expected += "}";
  // No keyword has the id 999999, and the expected text has no member for it: this route leaves an
  // unknown id out.
  std::string body = R"({"keywordIds":[999999)";
  // These two ids come again in the loop below, which lists them all from last to first, so the
  // request has both repeats and the wrong order.
  for (const int id : {ids[3], ids[0]})
    body += shared::concat(",", id);
  for (auto id = ids.rbegin(); id != ids.rend(); ++id)
    body += shared::concat(",", *id);
  body += "]}";

  EXPECT_EQ(m_dispatcher.dispatch("POST", splitWords("device/keywordslastvalue"), body)->wholeText(),
            shared::concat(R"({"result":true,"message":"","data":)", expected, "}"));
}

}  // namespace
}  // namespace web::rest::service
