/*
 * Checks when CRowCache may answer from what it keeps. A reader takes a ticket before its read and
 * hands it in with the row, so a change made in between voids the row. From a change until its
 * transaction ends, committed or not, nothing is given or kept for any thread.
 */
#include <future>

#include <gmock/gmock.h>

#include "server/database/common/RowCache.h"
#include "server/database/entities/Entities.h"
#include "support/database/TestDatabase.h"

namespace database::common {
namespace {

using boost::posix_time::hours;
using boost::posix_time::ptime;

const ptime kHour({2024, 1, 5}, hours(10));

class RowCaches : public support::COnBothEngines {
protected:
  /// Keeps a device of the plugin 1, read now.
  void keepLamp() { m_cache.keep(m_cache.ticket(), 1, "lamp", boost::make_shared<entities::CDevice>()); }
  bool hasLamp() const { return m_cache.device(1, "lamp") != nullptr; }

  // Changes no row; that a change took place is enough for the cache.
  void change() {
    m_cache.change(m_engine, [] {});
  }

  CRowCache m_cache;
  IDatabaseRequester& m_engine = m_database.engine();
};
INSTANTIATE_ON_BOTH_ENGINES(RowCaches);

TEST_P(RowCaches, GiveNothingFromBeforeAChangeNorWhileItIsUnderWay) {
  for (const bool commits : {true, false}) {
    keepLamp();
    ASSERT_TRUE(hasLamp());
    {
      CTransaction transaction(m_engine);
      change();
      EXPECT_FALSE(hasLamp());
      keepLamp();
      EXPECT_FALSE(hasLamp()) << "kept while the change was under way";
      if (commits)
        transaction.commit();
    }
    EXPECT_FALSE(hasLamp());
    keepLamp();
    EXPECT_TRUE(hasLamp()) << "nothing kept after a change that " << (commits ? "was committed" : "was rolled back");
  }
}

TEST_P(RowCaches, KeepNoReadThatAChangeOverlapped) {
  // Stands for a read that began before the change and is handed in after it, when its row may be
  // out of date.
  const auto ticket = m_cache.ticket();
  change();
  m_cache.keep(ticket, 1, "lamp", boost::make_shared<entities::CDevice>());
  EXPECT_FALSE(hasLamp());
}

TEST_P(RowCaches, AFailedChangeEndsToo) {
  // Unless the failed change counts as ended, the cache would keep nothing from here on.
  EXPECT_THROW(m_cache.change(m_engine, [] { throw std::runtime_error("refused"); }), std::runtime_error);
  keepLamp();
  EXPECT_TRUE(hasLamp());
}

TEST_P(RowCaches, AChangeOnAnotherThreadHoldsBackWhatIsKeptTillItsTransactionEnds) {
  keepLamp();
  // One tells that the change is made, the other lets its transaction end, so the checks between
  // them run while it is open.
  std::promise<void> changed, done;
  auto other = std::async(std::launch::async, [&] {
    CTransaction transaction(m_engine);
    change();
    changed.set_value();
    done.get_future().wait();
    transaction.commit();
  });
  changed.get_future().wait();
  EXPECT_FALSE(hasLamp());
  keepLamp();
  EXPECT_FALSE(hasLamp());
  done.set_value();
  other.get();
  keepLamp();
  EXPECT_TRUE(hasLamp());
}

TEST_P(RowCaches, GiveAKeywordOnlyForTheHourThatItsSummariesTellOf) {
  m_cache.keep(m_cache.ticket(), 7, "power", {3, {}, false, {}, kHour, 0b0110});
  const auto kept = m_cache.keyword(7, "power", kHour);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, 3);
  EXPECT_EQ(kept->summaries, 0b0110);
  // The summaries are those of one hour, so the next hour must miss and be read anew.
  EXPECT_FALSE(m_cache.keyword(7, "power", kHour + hours(1)));
  EXPECT_FALSE(m_cache.keyword(8, "power", kHour));
  EXPECT_FALSE(m_cache.keyword(7, "energy", kHour));
}

}  // namespace
}  // namespace database::common
