/*
 * Sends requests for keyword information through the real dispatcher and service to a database,
 * and checks both the exact JSON and the number of statements. The fixture writes its rows through
 * the provider of m_database, while the service reads the same database through a second provider
 * built on an engine that counts statements. Some tests then change rows by plain SQL, which
 * allows values that the requesters would not write. What they check is how labels, unknown ids,
 * repeats and unreadable columns come out.
 */
#include <gmock/gmock.h>

#include "server/database/IDeviceRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/common/DataProvider.h"
#include "server/web/rest/RestDispatcher.h"
#include "server/web/rest/service/Acquisition.h"
#include "shared/DataContainer.h"
#include "shared/Text.h"
#include "support/database/CountingEngine.h"
#include "support/database/TestDatabase.h"

namespace web::rest::service {
namespace {

using shared::CDataContainer;

// More than two slices of ids.
constexpr int kKeywords = 1200;

/// A device on the blacklist, with the first keyword, and another with the others, whose last values are their ids.
class KeywordInfo : public support::COnBothEngines {
protected:
  void SetUp() override {
    const auto devices = m_database.provider()->getDeviceRequester();
    m_hidden = devices->createDevice(4, "hidden", "", "", "", {})->id();
    devices->updateDeviceBlacklistState(m_hidden, true);
    m_shown = devices->createDevice(5, "shown", "", "", "", {})->id();
    std::vector<database::entities::CKeyword> keywords(kKeywords);
    for (int index = 0; index < kKeywords; ++index) {
      keywords[index].deviceId = m_shown;
      keywords[index].name = shared::concat("k", index);
      keywords[index].friendlyName = shared::concat("K", index);
      keywords[index].capacityName = "temperature";
      keywords[index].accessMode = shared::plugin::vPluginApi::EKeywordAccessMode::kGet;
      keywords[index].type = shared::plugin::vPluginApi::EKeywordDataType::kNumeric;
      keywords[index].measure = shared::plugin::vPluginApi::EMeasureType::kAbsolute;
    }
    const auto requester = m_database.provider()->getKeywordRequester();
    requester->addKeywords(keywords);
    // The tests take m_ids[i] to be the keyword named "K" followed by i, so they rely on the
    // keywords being listed in the order in which they were added.
    for (const auto& keyword : requester->getKeywords(m_shown)) {
      m_ids.push_back(keyword->id());
      // With its own id as its last value, each keyword shows in an answer whether it was given
      // the value of another.
      requester->updateLastValue(keyword->id(), "20240105T100000", std::to_string(keyword->id()));
    }
    // Moved only now, after the ids were collected from the shown device, so that m_ids still
    // begins with this keyword.
    m_database.execute(shared::concat("UPDATE Keyword SET deviceId = ", m_hidden, " WHERE id = ", m_ids.front()));
    // If loading fails, the test body does not run.
    ASSERT_TRUE(m_provider->load());
    // A timer task that ran during a request could add its own statements to the count.
    m_provider->stopTimerTasks();
    m_service.configureDispatcher(m_dispatcher);
  }

  /// The answer's data, and the statements that it took.
  std::pair<CDataContainer, int> put(const std::string& url, const CDataContainer& body) const {
    // The engine counts on and on, so the cost of a request is the difference between before and
    // after. Nothing else may use m_engine in between.
    const int before = m_engine->statements();
    const CDataContainer answer(m_dispatcher.dispatch("PUT", splitWords(url), body.serialize())->wholeText());
    EXPECT_TRUE(answer.get<bool>("result")) << answer.serialize();
    return {answer.get<CDataContainer>("data"), m_engine->statements() - before};
  }

  // These members are built in the order of their declaration: the engine wraps the requester of
  // the database, the provider uses the engine, and the service uses the provider. Another order
  // would hand on a pointer that is not set yet.
  const boost::shared_ptr<support::CCountingEngine> m_engine =
      boost::make_shared<support::CCountingEngine>(m_database.provider()->getDatabaseRequester());
  const boost::shared_ptr<database::common::CDataProvider> m_provider =
      boost::make_shared<database::common::CDataProvider>(m_engine, 0);
  CAcquisition m_service{m_provider};
  CRestDispatcher m_dispatcher;
  int m_hidden = 0;
  int m_shown = 0;
  std::vector<int> m_ids;
};
INSTANTIATE_ON_BOTH_ENGINES(KeywordInfo);

TEST_P(KeywordInfo, OfManyKeywordsIsReadInAFewStatements) {
  auto asked = m_ids;
  // Two ids are now asked twice, the eighth and the fourth, and -1 belongs to no keyword. That
  // makes 1203 entries, of which 1201 are distinct.
  asked.insert(asked.begin(), {m_ids[7], -1});
  asked.push_back(m_ids[3]);
  CDataContainer body;
  body.set("keywords", asked);

  const auto [lastData, lastDataStatements] = put("acquisition/keyword/lastdata", body);
  // One statement for each keyword would come to 1200, so this bound holds only if ids are read
  // many at a time.
  EXPECT_LE(lastDataStatements, 5);
  auto names = lastData.getKeys();
  ASSERT_EQ(names.size(), m_ids.size() + 1);
  // Each id appears once, at the place where it was first asked: the eighth keyword leads and is
  // not repeated in its usual place.
  EXPECT_THAT(std::vector(names.begin(), names.begin() + 3),
              testing::ElementsAre(std::to_string(m_ids[7]), "-1", std::to_string(m_ids[0])));
  EXPECT_EQ(lastData.get<std::string>(shared::concat(m_ids.back(), ".lastValue")), std::to_string(m_ids.back()));
  // An id without a keyword is answered with an empty value and not left out, so the caller finds
  // every id that it asked for.
  EXPECT_EQ(lastData.get<std::string>("-1.lastValue"), "");

  // The same body now also names the labels. No label is called "unknown", so the answer has no
  // member for it.
  body.set("info", std::vector<std::string>{"exist", "lastValue", "lastValueDate", "friendlyName", "deviceId",
                                            "pluginId", "capacity", "unknown", "typeInfo", "details"});
  const auto [info, infoStatements] = put("acquisition/keyword/info", body);
  EXPECT_LE(infoStatements, 9);
  EXPECT_EQ(info.getKeys().size(), m_ids.size() + 1);
  EXPECT_EQ(
      info.get<CDataContainer>(std::to_string(m_ids.back())).serialize(),
      shared::concat(R"({"exist":true,"lastValue":")", m_ids.back(),
                     R"(","lastValueDate":"20240105T100000","friendlyName":"K)", kKeywords - 1, R"(","deviceId":)",
                     m_shown, R"(,"pluginId":5,"capacity":"temperature","typeInfo":{},)", R"("details":{}})"));
  // The device of the first keyword is on the blacklist: the answer still names the device but
  // leaves out its plugin.
  EXPECT_EQ(info.get<CDataContainer>(std::to_string(m_ids.front())).exists("pluginId"), false);
  EXPECT_EQ(info.get<CDataContainer>(std::to_string(m_ids.front())).get<int>("deviceId"), m_hidden);
  // For an id without a keyword only these three labels are answered. The others that were asked,
  // such as deviceId, are missing and not null.
  EXPECT_EQ(info.get<CDataContainer>("-1").serialize(), R"({"exist":false,"lastValue":"","lastValueDate":""})");
}

TEST_P(KeywordInfo, OfOneKeywordHasEveryLabelInTheOrderAsked) {
  CDataContainer body;
  // The id comes from the url this time, so the body has only labels. "nothing" is no label and is
  // skipped, and the second "unit" adds nothing, since a label is written once, where it was first
  // asked.
  body.set("info", std::vector<std::string>{"details", "measure", "unit", "dataType", "accessMode", "capacity",
                                            "pluginId", "deviceId", "friendlyName", "nothing", "lastValueDate",
                                            "lastValue", "exist", "unit"});
  const auto id = m_ids[5];
  EXPECT_EQ(put(shared::concat("acquisition/keyword/", id, "/info"), body).first.serialize(),
            shared::concat("{\"", id,
                           R"(":{"details":{},"measure":"Absolute","unit":"","dataType":"Numeric","accessMode":"Get",)",
                           R"("capacity":"temperature","pluginId":5,"deviceId":)", m_shown, R"(,"friendlyName":"K5",)",
                           R"("lastValueDate":"20240105T100000","lastValue":")", id, R"(","exist":true}})"));
}

// Each label is what the keyword's record writes: a date as it was stored when the server does not read it, a JSON
// column compact, a name as its enum writes it; a row that cannot be read whole still exists, with its last value.
TEST_P(KeywordInfo, OfRowsThatOthersWroteIsWhatTheirRecordsWrite) {
  // Writes straight into the row, past the checks and conversions of the requester.
  const auto update = [&](int index, const std::string& changes) {
    m_database.execute(shared::concat("UPDATE Keyword SET ", changes, " WHERE id = ", m_ids[index]));
  };
  update(1, "lastAcquisitionDate = 'when it rained'");
  // The details are not even asked for below, yet this column costs the row its friendlyName,
  // access mode and other labels, because the record cannot be built.
  update(2, "details = '{not JSON'");
  // The numbers are rewritten as well as the spaces: 1.50 becomes 1.5 and 2e1 becomes 20.0. A null
  // unit is answered as an empty text, and both names get the case that their enums write.
  update(3,
         R"(typeInfo = '{ "min" : 1.50, "max":[ 2e1 ] }', units = NULL, accessMode = 'GET', measure = 'cumulative')");
  CDataContainer body;
  // Asked as 3, 2, 1 but answered as 1, 2, 3: the keywords do not follow the order of this list,
  // while the labels follow theirs.
  body.set("keywords", std::vector<int>{m_ids[3], m_ids[2], m_ids[1]});
  body.set("info", std::vector<std::string>{"exist", "lastValue", "lastValueDate", "friendlyName", "accessMode", "unit",
                                            "typeInfo", "measure"});
  const auto [info, statements] = put("acquisition/keyword/info", body);
  // The part that all three rows share. The rest must begin with the date, quotes included,
  // because it follows directly after that name.
  const auto expected = [&](int index, const std::string& rest) {
    return shared::concat(R"({"exist":true,"lastValue":")", m_ids[index], R"(","lastValueDate":)", rest, "}");
  };
  EXPECT_EQ(
      info.serialize(),
      shared::concat("{\"", m_ids[1], "\":",
                     expected(1, R"("when it rained","friendlyName":"K1","accessMode":"Get","unit":"","typeInfo":{},)"
                                 R"("measure":"Absolute")"),
                     ",\"", m_ids[2], "\":", expected(2, R"("20240105T100000")"), ",\"", m_ids[3], "\":",
                     expected(3, R"("20240105T100000","friendlyName":"K3","accessMode":"Get","unit":"",)"
                                 R"("typeInfo":{"min":1.5,"max":[20.0]},"measure":"Cumulative")"),
                     "}"));
}

// A summary's read that fails is answered without the data member, as it always has been.
TEST_P(KeywordInfo, SummariesAreTheirRecordsOrAFailureWithoutData) {
  m_database.execute(shared::concat("INSERT INTO AcquisitionSummary VALUES ('Hour', '20240105T100000', ", m_ids[1],
                                    ", 2.5, 1.5, 3.5, 2)"));
  // Takes the text only, so that the same request can be sent with the table in place and again
  // without it.
  const auto get = [&] {
    const auto url = splitWords(shared::concat("acquisition/keyword/", m_ids[1], "/hour"));
    return m_dispatcher.dispatch("GET", url, "")->wholeText();
  };
  EXPECT_EQ(get(), R"({"result":true,"message":"","data":{"data":[)"
                   R"({"avg":2.5,"min":1.5,"date":"20240105T100000","max":3.5}]}})");

  // With its table gone, the next read of the summaries must fail in the database.
  m_database.execute("DROP TABLE AcquisitionSummary");
  const CDataContainer failure(get());
  EXPECT_FALSE(failure.get<bool>("result"));
  EXPECT_THAT(failure.get<std::string>("message"), testing::Not(testing::IsEmpty()));
  // The exact list of members shows that data is absent, which reading an empty value could not
  // tell.
  EXPECT_EQ(failure.getKeys(), (std::vector<std::string>{"result", "message"}));
}

}  // namespace
}  // namespace web::rest::service
