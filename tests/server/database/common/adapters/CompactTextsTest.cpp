#include <gtest/gtest.h>

#include "server/database/common/adapters/CompactTexts.h"
#include "shared/DataContainer.h"

namespace database::common::adapters {
namespace {

// Kept, forgotten for want of room or never kept, a text is compact exactly when its check says so: one that differs
// from a kept text by a byte, or is the start of one, is checked for itself.
TEST(CompactTexts, AnswerAsTheCheckWhetherKeptOrNot) {
  const std::string texts[] = {
      R"({"threshold":21.5,"days":["monday"]})",
      R"({"threshold":21.6,"days":["monday"]})",
      R"({"threshold":21.5,"days":["monday"]])",
      R"({"threshold":21.5,"days":["monday"])",
      R"({"threshold":21.5, "days":["monday"]})",
      R"({"threshold":21.5,"days":["café"]})",
      "{\"threshold\":21.5,\"days\":[\"caf\xC3\xA9\"]}",
      R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14])",
      "",
      "{}",
      "[1,2",
      R"({"b":[true,null,-0.5e3]})",
      R"({"a":"x"})" + std::string(200, ' '),
      R"({"a":")" + std::string(200, 'x') + R"("})",
  };
  constexpr std::size_t kMostTexts = 3;
  constexpr std::size_t kMostBytes = 1024;  // a text of 64 bytes at most is kept
  CCompactTexts kept(kMostTexts, kMostBytes);
  for (int turn = 0; turn < 3; ++turn) {
    for (const auto& text : texts) {
      EXPECT_EQ(kept.isCompact(text), shared::CDataContainer::isCompactAscii(text)) << text;
      EXPECT_LE(kept.count(), kMostTexts);
      EXPECT_LE(kept.bytes(), kMostBytes);
    }
  }
  EXPECT_GT(kept.count(), 0U);
}

}  // namespace
}  // namespace database::common::adapters
