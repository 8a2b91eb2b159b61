#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "shared/RunningSet.h"
#include "support/Expectations.h"

namespace shared {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

/// Notes its end, and on the way asks the set something, as a plugin instance's threads would.
class CThing {
public:
  CThing(CRunningSet<CThing>& set, std::vector<std::string>& ends) : m_set(set), m_ends(ends) {}
  ~CThing() { m_ends.push_back(m_set.isClosed() ? "ended, closed" : "ended"); }
  CThing(const CThing&) = delete;
  CThing& operator=(const CThing&) = delete;

private:
  CRunningSet<CThing>& m_set;
  std::vector<std::string>& m_ends;
};

class RunningSet : public testing::Test {
protected:
  ~RunningSet() override {
    for (const auto& running : m_set.all())
      m_set.remove(running.first);
  }

  boost::shared_ptr<CThing> make() { return boost::make_shared<CThing>(m_set, m_ends); }

  /// Whether the call is still waiting a moment later.
  template <typename Call>
  static bool waits(std::future<Call>& call) {
    return call.wait_for(50ms) == std::future_status::timeout;
  }

  std::vector<std::string> m_ends;
  CRunningSet<CThing> m_set;
};

TEST_F(RunningSet, AnIdInPassageIsWaitedForAndRunsOnce) {
  std::future<boost::shared_ptr<CThing>> found;
  {
    CRunningSet<CThing>::CClaim claim(m_set, 1);
    ASSERT_TRUE(claim.isHeld());
    found = std::async(std::launch::async, [this] { return m_set.find(1); });
    EXPECT_TRUE(waits(found));
    EXPECT_FALSE(m_set.find(3));
    claim.keep(make());
  }
  EXPECT_TRUE(found.get());
  EXPECT_FALSE(m_set.add(1, make()));
  EXPECT_FALSE(CRunningSet<CThing>::CClaim(m_set, 1).isHeld());

  // A claim that keeps nothing leaves the id free.
  EXPECT_TRUE(CRunningSet<CThing>::CClaim(m_set, 4).isHeld());
  EXPECT_FALSE(m_set.find(4));
  EXPECT_THAT(m_set.all(), testing::SizeIs(1));
}

TEST_F(RunningSet, WorkWhileAnIdIsHeldStoppedHoldsUpItsStartButNoLookup) {
  std::promise<void> inside, release;
  auto work = std::async(std::launch::async, [&] {
    return m_set.whileStopped(1, [&] {
      inside.set_value();
      release.get_future().wait();
    });
  });
  inside.get_future().wait();
  auto lookups =
      std::async(std::launch::async, [this] { return !m_set.find(1) && !m_set.running(1) && m_set.all().empty(); });
  EXPECT_EQ(lookups.wait_for(10s), std::future_status::ready);
  auto started = std::async(std::launch::async, [this] { return m_set.add(1, make()).has_value(); });
  EXPECT_TRUE(waits(started));
  release.set_value();
  EXPECT_TRUE(lookups.get());
  EXPECT_TRUE(work.get());
  EXPECT_TRUE(started.get());

  // A running id is not held, and the work is not done.
  bool done = false;
  EXPECT_FALSE(m_set.whileStopped(1, [&] { done = true; }));
  EXPECT_FALSE(done);
}

TEST_F(RunningSet, ARunEndsOnlyItselfAndIsDestroyedBeforeTheIdIsFree) {
  const auto first = m_set.add(1, make()).value();
  m_set.add(2, make());
  m_set.remove(1, first + 100);  // another run's end, reported late
  EXPECT_TRUE(m_set.find(1));

  // Destroyed outside the lock, since it asks the set, and gone by the time the end is known.
  m_set.remove(1, first, [this] { m_ends.push_back("recorded"); });
  EXPECT_THAT(m_ends, ElementsAre("ended", "recorded"));
  EXPECT_TRUE(m_set.waitForEnds({{1, first}}, std::chrono::steady_clock::now()));

  // Waiting for the end of a run is not fooled by the next one.
  const auto second = m_set.add(1, make()).value();
  std::atomic<pid_t> waiter{0};
  auto ended = std::async(std::launch::async, [&] {
    waiter = gettid();
    return m_set.waitUntilGone({1, 2}, 60s);
  });
  // Asleep, it has taken the runs that it waits for.
  EXPECT_TRUE(support::eventually([&] { return waiter != 0 && support::isAsleep(waiter); }));
  EXPECT_TRUE(waits(ended));
  m_set.remove(2);
  m_set.remove(1, second);
  m_set.add(1, make());
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(m_set.waitUntilGone({1}, 0s));
}

TEST_F(RunningSet, TurnsAreOneAtATimeForEachIdAndAClosedSetStartsNothing) {
  std::future<void> second;
  {
    const CRunningSet<CThing>::CTurn turn(m_set, 1);
    const CRunningSet<CThing>::CTurn another(m_set, 2);
    second = std::async(std::launch::async, [this] { const CRunningSet<CThing>::CTurn waiting(m_set, 1); });
    EXPECT_TRUE(waits(second));
    m_set.add(1, make());  // a turn needs no run, nor a run a turn
  }
  second.get();

  EXPECT_THAT(m_set.close(), ElementsAre(1));
  EXPECT_TRUE(m_set.isClosed());
  EXPECT_FALSE(m_set.add(2, make()));
  m_set.remove(1);
  EXPECT_TRUE(m_set.all().empty());
}

}  // namespace
}  // namespace shared
