/*
 * Checks how the database entities turn JSON into fields and back. Most tests fill an entity from
 * a string and compare either its fields or the JSON that jsonOf() writes from it. Together they
 * fix the keys and their order, the defaults, which fields count as defined, and how far a fill
 * gets before a bad value stops it.
 */
#include <gmock/gmock.h>

#include "server/database/entities/Entities.h"
#include "shared/currentTime/Provider.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"

namespace database::entities {
namespace {

using shared::CDataContainer;

std::string jsonOf(const CEntity& record) {
  CDataContainer content;
  record.extractContent(content);
  return content.serialize();
}

// The comparison is of text, not of JSON values. A sample therefore has to be written without
// spaces and with its keys in the order in which the entity writes them.
template <typename Entity>
void expectRoundTrip(const std::string& json) {
  Entity record;
  record.fillFromSerializedString(json);
  EXPECT_EQ(jsonOf(record), json);
}

// Where a default is known from the next test, the sample differs from it, such as autoStart false
// or sizeX 3. A key that was written but not read would come back as its default and fail.
TEST(Entities, WriteBackEveryKeyTheyRead) {
  expectRoundTrip<CPlugin>(
      R"({"id":1,"displayName":"a","type":"b","configuration":{"c":[1]},"autoStart":false,"category":"User"})");
  // A fraction of a second is written with six digits, and left out when it is zero, as in the
  // dates below. The value here is a string that happens to hold JSON, unlike a plugin's
  // configuration, which is an object.
  expectRoundTrip<CConfiguration>(R"({"section":"a","value":"{}","lastModificationDate":"20200301T140509.250000"})");
  expectRoundTrip<CPage>(R"({"id":1,"name":"a","pageOrder":2})");
  expectRoundTrip<CWidget>(
      R"({"id":1,"idPage":2,"type":"a","sizeX":3,"sizeY":4,"position":5,"title":"b","configuration":{"c":1}})");
  expectRoundTrip<CPluginEventLogger>(R"({"id":1,"eventDate":"20200301T140509","pluginName":"a","pluginVersion":"b",)"
                                      R"("eventType":"Crash","message":"c"})");
  expectRoundTrip<CEventLogger>(R"({"id":1,"date":"20200301T140509","code":"VireloCrash","who":"a","what":"b"})");
  expectRoundTrip<CDevice>(R"({"id":1,"pluginId":2,"name":"a","friendlyName":"b","model":"c","details":{"d":1},)"
                           R"("configuration":{"e":1},"type":"f","blacklist":true})");
  expectRoundTrip<CKeyword>(
      R"({"id":1,"deviceId":2,"capacityName":"a","accessMode":"GetSet","name":"b","friendlyName":"c","type":"Bool",)"
      R"("units":"d","typeInfo":{"e":1},"measure":"Increment","details":{"f":1},"blacklist":true,)"
      R"("lastAcquisitionValue":"g","lastAcquisitionDate":"20200301T140509","historyDepth":"NoHistory"})");
  expectRoundTrip<CAcquisition>(R"({"date":"20200301T140509","keywordId":1,"value":"a"})");
  expectRoundTrip<CAcquisitionSummary>(
      R"({"type":"Month","date":"20200301T000000","keywordId":1,"avg":"2","min":"1","max":"3","count":4})");
  expectRoundTrip<CRule>(R"({"id":1,"name":"a","description":"b","interpreter":"c","editor":"d","model":"e",)"
                         R"("content":"f","configuration":{"g":1},"autoStart":false,"state":"Error",)"
                         R"("errorMessage":"h","startDate":"20200301T140509","stopDate":"20200302T140509"})");
  expectRoundTrip<CRecipient>(R"({"id":1,"firstName":"a","lastName":"b",)"
                              R"("fields":[{"idRecipient":1,"pluginType":"c","fieldName":"d","value":"e"}]})");
}

TEST(Entities, WriteTheirDefaultsWhenNothingIsDefined) {
  EXPECT_EQ(jsonOf(CWidget()),
            R"({"id":0,"idPage":0,"type":"","sizeX":1,"sizeY":1,"position":0,"title":"","configuration":{}})");
  EXPECT_THAT(jsonOf(CPlugin()), testing::HasSubstr(R"("autoStart":true,"category":"System")"));
  EXPECT_THAT(jsonOf(CRule()), testing::HasSubstr(R"("autoStart":true,"state":"Stopped")"));
  EXPECT_THAT(jsonOf(CEventLogger()), testing::HasSubstr(R"("code":"DefaultCode")"));
  EXPECT_THAT(jsonOf(CKeyword()), testing::HasSubstr(R"("type":"String")"));
  EXPECT_THAT(jsonOf(CRecipient()), testing::HasSubstr(R"("fields":[])"));
  // The default date is the current time. The bound is one-sided, so it does not matter which
  // operand is evaluated first.
  EXPECT_LT(shared::currentTime::Provider().now() - CAcquisition().date(), boost::posix_time::hours(2));
}

TEST(Entities, DefineOnlyTheFieldsThatTheyFind) {
  CDevice device;
  device.fillFromSerializedString(R"({"name":"lamp","unknown":1})");
  // A second fill adds to the first and leaves the name alone. A value of false still makes its
  // field defined.
  device.fillFromSerializedString(R"({"blacklist":false})");

  EXPECT_EQ(device.name(), "lamp");
  EXPECT_TRUE(device.name.isDefined());
  EXPECT_TRUE(device.blacklist.isDefined());
  EXPECT_FALSE(device.id.isDefined());
}

TEST(Entities, StopAtTheFirstValueThatDoesNotConvert) {
  CPage page;
  // Fields are read in the entity's order, not in that of the JSON. The id comes first and
  // converts from "3", the null name throws, and pageOrder is not reached although it stands first
  // in the text.
  EXPECT_THAT(support::messageOf([&] { page.fillFromSerializedString(R"({"pageOrder":1,"name":null,"id":"3"})"); }),
              testing::EndsWith("Value is not a valid type"));
  EXPECT_EQ(page.id(), 3);
  EXPECT_FALSE(page.name.isDefined());
  EXPECT_FALSE(page.pageOrder.isDefined());

  // Both values have a readable type but do not fit: a state that does not exist, and an object
  // where a list belongs.
  EXPECT_THROW(CRule().fillFromSerializedString(R"({"state":"Paused"})"), shared::exception::COutOfRange);
  EXPECT_THROW(CRecipient().fillFromSerializedString(R"({"fields":{}})"), shared::exception::COutOfRange);
}

}  // namespace
}  // namespace database::entities
