#include <gmock/gmock.h>

#include "shared/plugin/vPluginApi/historization/Enums.h"
#include "shared/plugin/vPluginApi/typeInfo/TypeInfo.h"

namespace {

using namespace shared::plugin::vPluginApi::typeInfo;

std::string json(const ITypeInfo& information) {
  return information.serialize().serialize();
}

TEST(TypeInfo, WritesOnlyWhatWasSetAndInAFixedOrder) {
  EXPECT_EQ(json(CIntTypeInfo::Empty), "{}");
  EXPECT_EQ(json(CIntTypeInfo(-5, 0)), R"({"min":-5,"max":0})");
  EXPECT_EQ(json(CIntTypeInfo().setStep(2).setMax(8).setMin(0)), R"({"min":0,"max":8,"step":2})");
  EXPECT_EQ(json(CDoubleTypeInfo().setPrecision(1).setStep(0.5).setMax(2.5).setMin(-1.5)),
            R"({"min":-1.5,"max":2.5,"step":0.5,"precision":1.0})");
  EXPECT_EQ(json(CStringTypeInfo::Empty), "{}");
  EXPECT_EQ(json(CStringTypeInfo().setRegex("")), R"({"regex":""})");
  EXPECT_EQ(json(CByteArrayTypeInfo().setMaxLength(16)), R"({"maxLength":16})");
}

TEST(TypeInfo, ListsTheNamesOfAnEnumeration) {
  using shared::plugin::vPluginApi::historization::EWeatherCondition;
  const auto description = CEnumTypeInfo<EWeatherCondition>().serialize();

  EXPECT_EQ(description.get<std::string>("name"), "EWeatherCondition");
  const auto names = description.get<std::vector<std::string>>("values");
  ASSERT_EQ(names.size(), 49U);
  EXPECT_EQ(names[0] + ' ' + names[25] + ' ' + names[48], "Sunny NightClear NightLightWind");
}

}  // namespace
