#include <atomic>

#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/common/RowCache.h"
#include "server/database/common/SpaceFloor.h"
#include "server/database/common/requesters/Requesters.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/database/RequesterSuite.h"

namespace database {
namespace {

using common::CSpaceFloor;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(SpaceFloor, RefusesBelowItsFloorLoggingEachChangeOnceAndNothingWithoutAFloor) {
  std::atomic<std::uint64_t> free{100 * kMiB};
  CSpaceFloor floor(32 * kMiB, [&] { return free.load(); });
  const support::CLogCapture log;

  floor.requireRoom();
  free = 31 * kMiB;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(support::messageOf<CDatabaseException>([&] { floor.requireRoom(); }),
              "Not enough free space on the disk of the database : 31 MiB, less than the 32 MiB kept free");
  }
  try {
    floor.requireRoom(5);
  } catch (const CDatabaseException& refusal) {
    EXPECT_EQ(refusal.returnCode(), CDatabaseException::kNoRoom);
  }
  free = 32 * kMiB;
  floor.requireRoom();
  floor.requireRoom();
  EXPECT_THAT(log.texts(),
              ElementsAre("The disk of the database has 31 MiB free, less than the 32 MiB kept free : new "
                          "values are refused until there is room",
                          "The disk of the database has room again : new values are stored, 8 were refused"));

  CSpaceFloor(0, [] { return std::uint64_t{0}; }).requireRoom();
  EXPECT_THROW(CSpaceFloor(1, CSpaceFloor::ofFileSystem("/no/such/folder")).requireRoom(), CDatabaseException);
  EXPECT_NO_THROW(CSpaceFloor(1, CSpaceFloor::ofFileSystem(".")).requireRoom());
}

class SpaceFloors : public CRequesterSuite {};
INSTANTIATE_ON_BOTH_ENGINES(SpaceFloors);

TEST_P(SpaceFloors, BelowTheFloorNoValueIsStoredButRemovalsGoOn) {
  const int keywordId = addKeyword("power");
  store(keywordId, {{"20240105T100000", "1"}});
  std::atomic<std::uint64_t> free{0};
  const auto acquisitions = common::requesters::makeAcquisitionRequester(
      m_provider.getDatabaseRequester(), m_provider.getKeywordRequester(), boost::make_shared<common::CRowCache>(),
      boost::make_shared<CSpaceFloor>(kMiB, [&] { return free.load(); }));

  EXPECT_THROW(acquisitions->saveData(keywordId, "2", at("20240105T110000")), CDatabaseException);
  EXPECT_THROW(acquisitions->incrementData(keywordId, "2", at("20240105T110000")), CDatabaseException);
  EXPECT_EQ(m_keywords.getKeywordLastData(keywordId, true), "1");
  m_keywords.updateKeywordBlacklistState(keywordId, true);
  acquisitions->removeValuesInSteps(keywordId);
  EXPECT_THAT(m_database.rows("SELECT value FROM Acquisition"), testing::IsEmpty());

  m_keywords.updateKeywordBlacklistState(keywordId, false);
  free = kMiB;
  EXPECT_EQ(acquisitions->saveData(keywordId, "3", at("20240105T120000"))->value(), "3");
}

TEST_P(SpaceFloors, AMessageAsksForRoomOnceAndBelowTheFloorStoresNone) {
  const std::vector<int> ids{addKeyword("a"), addKeyword("b"), addKeyword("c")};
  std::atomic<std::uint64_t> free{kMiB};
  std::atomic<int> asked{0};
  const auto acquisitions = common::requesters::makeAcquisitionRequester(
      m_provider.getDatabaseRequester(), m_provider.getKeywordRequester(), boost::make_shared<common::CRowCache>(),
      boost::make_shared<CSpaceFloor>(kMiB, [&] {
        ++asked;
        return free.load();
      }));
  const auto message = [&](const char* data) {
    std::vector<IAcquisitionRequester::MessageValue> values;
    for (const int id : ids)
      values.push_back({id, data, /*isIncrement*/ false, /*refreshesSummaries*/ true});
    return values;
  };

  acquisitions->saveMessage(message("1"), at("20240105T100000"));
  EXPECT_EQ(asked, 1);
  free = 0;
  const support::CLogCapture log;
  EXPECT_THROW(acquisitions->saveMessage(message("2"), at("20240105T110000")), CDatabaseException);
  EXPECT_THAT(m_database.rows("SELECT value FROM Acquisition"), ElementsAre("1", "1", "1"));
  free = kMiB;
  acquisitions->saveMessage(message("3"), at("20240105T120000"));
  EXPECT_THAT(log.texts(), Contains(EndsWith("new values are stored, 3 were refused")));
}

}  // namespace
}  // namespace database
