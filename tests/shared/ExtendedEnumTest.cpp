#include <gmock/gmock.h>

#include "shared/Text.h"
#include "shared/enumeration/ExtendedEnum.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"

namespace {

using shared::exception::COutOfRange;
using support::messageOf;
using testing::ElementsAre;

VIRELO_ENUM(ESeason, kWinter = -1, kSpring, kAutumn = 5, kSummer = 2);
VIRELO_ENUM_WITH_NAMES(EEngine, ("sqlite", "0A"), kSqlite, kOther);

TEST(ExtendedEnum, KeepsTheOrderOfDeclaration) {
  const ESeason season;
  EXPECT_EQ(season, ESeason::kWinter);
  EXPECT_EQ(season.getName(), "ESeason");
  EXPECT_THAT(season.getAllValues(), ElementsAre(-1, 0, 5, 2));
  EXPECT_EQ(ESeason::joinStrings(", "), "Winter, Spring, Autumn, Summer");
  EXPECT_THAT(EEngine().getAllStrings(), ElementsAre("sqlite", "0A"));
}

TEST(ExtendedEnum, ReadsNamesInAnyCaseAndWritesThemAsDeclared) {
  EXPECT_EQ(EEngine("SQLite").toString(), "sqlite");
  EXPECT_EQ(shared::concat(ESeason("AUTUMN"), ' ', ESeason::kSummer), "Autumn Summer");
  EXPECT_TRUE(ESeason::isDefined("spring"));
  EXPECT_FALSE(ESeason::isDefined("Spring "));
  EXPECT_FALSE(ESeason::isDefined(1));
}

TEST(ExtendedEnum, ARejectedAssignmentLogsTheTableAndKeepsTheValue) {
  const support::CLogCapture log;
  EEngine engine = EEngine::kOther;

  EXPECT_EQ(messageOf<COutOfRange>([&] { engine = 9; }), "Out of range Invalid enum value. Value =  9");
  EXPECT_THAT(log.texts(), ElementsAre("_fullClassifiedEnumName content : ", "    0 : sqlite", "    1 : 0A",
                                       "_fullClassifiedEnumName(EEngine) : Invalid value : 9 is not defined"));
  EXPECT_EQ(messageOf<COutOfRange>([&] { engine = "x"; }), "Out of range Invalid enum string value. Value =  x");
  EXPECT_EQ(engine, EEngine::kOther);
}

}  // namespace
