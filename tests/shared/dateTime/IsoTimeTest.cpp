#include <gmock/gmock.h>

#include "shared/dateTime/IsoTime.h"

namespace shared::dateTime {
namespace {

bool isWrittenBackAsItIs(const std::string& text) {
  try {
    return toIsoString(fromIsoString(text)) == text;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(IsoTime, ATextIsCanonicalExactlyWhenItIsWrittenBackAsItIs) {
  const std::vector<std::string> texts{"20240103T000000",
                                       "20240103T235959",
                                       "20241231T235959",
                                       "20250101T000000",
                                       "20240229T120000",
                                       "20230229T120000",
                                       "19000229T000000",
                                       "20000229T000000",
                                       "20240431T000000",
                                       "20240430T000000",
                                       "20241301T000000",
                                       "20240001T000000",
                                       "20240100T000000",
                                       "20240132T000000",
                                       "14000101T000000",
                                       "13991231T235959",
                                       "99991231T235959",
                                       "00000101T000000",
                                       "20240103T240000",
                                       "20240103T236000",
                                       "20240103T235960",
                                       "20240103T000000.500000",
                                       "20240103T000000.000001",
                                       "20240103T000000.000000",
                                       "20240103T000000.5",
                                       "20240103T000000,500000",
                                       "20240103 000000",
                                       "2024-01-03T00:00:00",
                                       "2024O103T000000",
                                       "20240103T0000O0",
                                       " 20240103T00000",
                                       "",
                                       "T"};
  // One instance sees the dates in turn, as a history's reader does, and a new one each date alone: the day that the
  // first remembers must not pass a date of its day with a time that does not exist.
  CCanonicalIsoStrings inTurn;
  for (const auto& text : texts) {
    const bool isCanonical = isWrittenBackAsItIs(text);
    EXPECT_EQ(inTurn.contains(text), isCanonical) << text;
    EXPECT_EQ(CCanonicalIsoStrings().contains(text), isCanonical) << text;
  }
}

}  // namespace
}  // namespace shared::dateTime
