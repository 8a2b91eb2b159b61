#include <cmath>

#include <gmock/gmock.h>

#include "shared/Text.h"
#include "shared/exception/Exception.h"
#include "shared/plugin/vPluginApi/historization/DateTime.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"
#include "shared/plugin/vPluginApi/historization/Message.h"
#include "shared/plugin/vPluginApi/historization/StateKeywords.h"

namespace {

using namespace shared::plugin::vPluginApi;
using namespace historization;

constexpr auto kGet = EKeywordAccessMode::kGet;

/// All that the server stores of a keyword, but for its name.
std::string record(const IHistorizable& keyword) {
  const auto& capacity = keyword.getCapacity();
  return shared::concat(capacity.getName(), ' ', capacity.getUnit(), ' ', capacity.getType(), ' ',
                        keyword.getAccessMode(), ' ', keyword.getMeasureType(), ' ', keyword.getHistoryDepth(), ' ',
                        keyword.getTypeInfo(), " = ", keyword.formatValue());
}

template <typename Keyword, typename T>
T stored(T value) {
  Keyword keyword("k", kGet);
  keyword.set(value);
  return keyword.get();
}

TEST(Keywords, DescribeThemselvesWithTheirDefaults) {
  const std::pair<std::string, const char*> cases[] = {
      {record(CTemperature("k", kGet)), "temperature data.units.degreesCelcius Numeric Get Absolute Default {} = 0"},
      {record(CRainRate("k", kGet)), "rainrate data.units.millimeterPerSecond Numeric Get Cumulative Default {} = 0"},
      {record(CSwitch("k", kGet)), "switch data.units.noUnit Bool Get Absolute Default {} = 0"},
      {record(CEvent("k")), "event data.units.noUnit NoData GetSet Absolute Default {} = "},
      {record(CSignalLevel("k")), "signalLevel data.units.decibel Numeric Get Absolute Default {} = 0"},
      {record(CSignalPower("k")),
       R"(signalPower data.units.percent Numeric Get Absolute Default {"min":0,"max":100,"step":1} = 0)"},
      {record(CDimmable("k", kGet)),
       R"(dimmable data.units.percent Numeric Get Absolute Default {"min":0,"max":100,"step":1} = 0)"},
      {record(CCurtain("k")), R"(curtain data.units.noUnit Enum GetSet Absolute Default )"
                              R"({"name":"ECurtainCommand","values":["Stop","Open","Close"]} = Stop)"},
      {record(CPluginStateMessage("k", kGet)),
       "pluginStateMessage_capacity data.units.noUnit Json Get Absolute Default {} = {}"},
      {record(CMessage("k", "email", kGet)),
       R"(message data.units.noUnit Json Get Absolute Default {"associatedRecipientField":"email"} = )"}};
  for (const auto& [actual, expected] : cases)
    EXPECT_EQ(actual, expected);
}

TEST(Keywords, TakeWhatTheCallerChooses) {
  const typeInfo::CIntTypeInfo range(1, 9);
  const auto noHistory = EHistoryDepth::kNoHistory;

  EXPECT_EQ(record(CCounter("k", EKeywordAccessMode::kGetSet, EMeasureType::kIncrement, range, noHistory)),
            R"(count data.units.noUnit Numeric GetSet Increment NoHistory {"min":1,"max":9} = 0)");
  EXPECT_EQ(record(CDistance("k", kGet, range, noHistory)),
            R"(distance data.units.meter Numeric Get Absolute NoHistory {"min":1,"max":9} = 0)");
  EXPECT_EQ(record(CColorRGB("k", kGet, noHistory)),
            "colorrgb data.units.noUnit Numeric Get Absolute NoHistory {} = 0");

  const CSingleHistorizableData<ECurtainCommand> described("k", CStandardCapacities::Curtain(), kGet,
                                                           ECurtainCommand::kOpen, EMeasureType::kAbsolute, range);
  EXPECT_EQ(described.getTypeInfo(), range.serialize());
}

TEST(Keywords, StartFromAValueThatSuitsThem) {
  EXPECT_EQ(CCameraMove("k", kGet).formatValue(), "CenterPosition");
  EXPECT_EQ(CWeatherCondition("k", kGet).formatValue(), "Cloudy");
  EXPECT_FALSE(CDateTime("k", kGet).get().is_special());
}

TEST(Keywords, KeepTheirValuesWithinBounds) {
  EXPECT_EQ(stored<CBatteryLevel>(-5), 0);
  EXPECT_EQ(stored<CBatteryLevel>(250), 100);
  EXPECT_EQ(stored<CHumidity>(100.5), 100.0);
  EXPECT_EQ(stored<CHumidity>(55.5), 55.5);
  EXPECT_EQ(stored<CPowerFactor>(-3.0), -1.0);
  EXPECT_TRUE(std::isnan(stored<CPowerFactor>(std::nan(""))));
}

TEST(Keywords, ADimmerBoundsTextsTooAndIsOnFromHalf) {
  CDimmable dimmer("k", kGet);
  dimmer.setFromString("150");
  EXPECT_EQ(dimmer.getLevel(), 100);
  dimmer.setFromText("49.9");
  EXPECT_FALSE(dimmer.isOn());
  dimmer.set(50);
  EXPECT_TRUE(dimmer.isOn());
  dimmer.setOnOff(false);
  EXPECT_EQ(dimmer.getLevel(), 0);
}

TEST(StateMessage, HoldsItsParametersAsAText) {
  CDeviceStateMessage message("k", kGet);
  EXPECT_EQ(message.getMessageId() + message.getMessageData(), "");

  message.setMessage("lost", "link.port", "3");
  EXPECT_EQ(message.formatValue(), R"({"messageId":"lost","messageData":"{\"link\":{\"port\":\"3\"}}"})");

  message.setMessage("found", std::map<std::string, std::string>());
  EXPECT_EQ(message.getMessageId() + message.getMessageData(), "found{}");
}

TEST(Message, IsWrittenWholeAndSurvivesABadText) {
  EXPECT_EQ(CMessageFormatter(1, 2, "a \"b\"").formatValue(), R"({"to":2,"from":1,"body":"a \"b\""})");

  CMessage message("k", "email", kGet);
  EXPECT_EQ(shared::concat(message.from(), message.to(), message.body()), "00");

  message.setFromText(R"({"body":"x","to":7})");
  EXPECT_THROW(message.setFromText("{"), shared::exception::CJSONParse);
  EXPECT_THROW(message.setFromText(R"({"from":1,"body":[]})"), shared::exception::CInvalidParameter);
  EXPECT_EQ(message.formatValue(), R"({"to":7,"from":0,"body":"x"})");
}

TEST(Message, KeepsItsOwnAccessMode) {
  EKeywordAccessMode mode = EKeywordAccessMode::kGetSet;
  const CMessage message("k", "email", mode);
  mode = EKeywordAccessMode::kNoAccess;
  EXPECT_EQ(message.getAccessMode(), EKeywordAccessMode::kGetSet);
}

}  // namespace
