#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "server/web/edge/LoopCore.h"
#include "server/web/edge/Workers.h"

namespace web::edge {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart{1h};

/// Timers keyed 0 to n - 1, each of which notes its key in `fired` when it is due.
struct Timers {
  explicit Timers(std::uint64_t count) {
    for (std::uint64_t key = 0; key < count; ++key)
      each.push_back(std::make_unique<CTimer>(timers, key, [this, key] { fired.push_back(key); }));
  }

  std::vector<std::uint64_t> expire(Clock::duration after) {
    fired.clear();
    timers.expire(kStart + after);
    return fired;
  }

  CTimers timers;
  std::vector<std::unique_ptr<CTimer>> each;
  std::vector<std::uint64_t> fired;
};

TEST(Timers, FireThoseDueInTheOrderOfTheirTimesThenOfTheirKeys) {
  Timers timers(5);
  timers.each[3]->arm(kStart + 2s);
  timers.each[1]->arm(kStart + 3s);
  timers.each[4]->arm(kStart + 1s);
  timers.each[0]->arm(kStart + 2s);
  timers.each[2]->arm(kStart + 9s);
  EXPECT_EQ(timers.timers.next(), kStart + 1s);
  EXPECT_EQ(timers.expire(3s), (std::vector<std::uint64_t>{4, 0, 3, 1}));
  EXPECT_FALSE(timers.each[0]->at());
  EXPECT_EQ(timers.timers.next(), kStart + 9s);
  EXPECT_EQ(timers.expire(1h), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(timers.timers.next(), std::nullopt);
}

TEST(Timers, AreMovedByArmingAgainAndLeftByDisarming) {
  Timers timers(3);
  for (const auto& timer : timers.each)
    timer->arm(kStart + 1s);
  timers.each[0]->arm(kStart + 5s);
  timers.each[1]->arm(Clock::time_point::max());
  timers.each[2]->arm(kStart + 1s);  // as it was
  EXPECT_EQ(timers.expire(4s), (std::vector<std::uint64_t>{2}));
  timers.each[0]->disarm();
  timers.each[0]->disarm();
  EXPECT_EQ(timers.expire(1h), (std::vector<std::uint64_t>{}));
  timers.each[1]->arm(kStart + 2h);
  timers.each.erase(timers.each.begin() + 1);  // armed as it goes
  EXPECT_EQ(timers.timers.next(), std::nullopt);
}

// What a due timer does runs in the middle of the expiry: it may disarm or arm any timer, and end its own.
TEST(Timers, LetWhatIsDueChangeTheTimers) {
  CTimers timers;
  std::vector<int> fired;
  std::unique_ptr<CTimer> ending, disarmed, rearmed;
  ending = std::make_unique<CTimer>(timers, 1, [&] {
    fired.push_back(1);
    disarmed->disarm();
    rearmed->arm(kStart + 1h);
    ending.reset();
  });
  disarmed = std::make_unique<CTimer>(timers, 2, [&] { fired.push_back(2); });
  rearmed = std::make_unique<CTimer>(timers, 3, [&] {
    fired.push_back(3);
    if (fired.size() == 2)
      rearmed->arm(kStart);  // due at once, and so in this same expiry
  });
  ending->arm(kStart);
  disarmed->arm(kStart);
  rearmed->arm(kStart + 1s);
  timers.expire(kStart + 1h);
  EXPECT_EQ(fired, (std::vector<int>{1, 3, 3}));
  EXPECT_FALSE(ending);
  EXPECT_EQ(timers.next(), std::nullopt);
}

// Deadlines of two lengths interleaved, armed again, disarmed and expired in steps, beside a plain list of what is
// armed: the same timers fire in the same order.
TEST(Timers, KeepTheirOrderThroughAnyMixOfChanges) {
  constexpr std::uint64_t kCount = 64;
  Timers timers(kCount);
  std::vector<std::tuple<Clock::time_point, std::uint64_t, int>> armed;  // the time, the key and the arm's rank
  std::mt19937 random(7);
  int arms = 0;
  for (auto now = 0s; now < 600s; now += 1s) {
    for (int change = 0; change < 8; ++change) {
      const auto key = std::uniform_int_distribution<std::uint64_t>(0, kCount - 1)(random);
      const auto kind = std::uniform_int_distribution<int>(0, 3)(random);
      const auto found =
          std::find_if(armed.begin(), armed.end(), [key](const auto& each) { return std::get<1>(each) == key; });
      if (kind == 0) {
        timers.each[key]->disarm();
        if (found != armed.end())
          armed.erase(found);
        continue;
      }
      const auto at = kStart + now + (kind == 1 ? 5s : 30s);
      if (found != armed.end() && std::get<0>(*found) == at)
        continue;
      timers.each[key]->arm(at);
      if (found != armed.end())
        armed.erase(found);
      armed.emplace_back(at, key, arms++);
    }
    std::sort(armed.begin(), armed.end());
    std::vector<std::uint64_t> due;
    while (!armed.empty() && std::get<0>(armed.front()) <= kStart + now) {
      due.push_back(std::get<1>(armed.front()));
      armed.erase(armed.begin());
    }
    ASSERT_EQ(timers.expire(now), due) << "at " << now.count() << " s";
    ASSERT_EQ(timers.timers.next(), armed.empty() ? std::nullopt : std::optional(std::get<0>(armed.front())));
  }
}

/// Notes the keys that have their turn.
class CTurns final : public CLoopCore::IOwner {
public:
  void onReady(std::uint64_t key) override { keys.push_back(key); }
  void onWoken() override {}

  std::vector<std::uint64_t> keys;  // the loop's thread's, until it has run what is posted after them
};

// What posted work gives runs once that work has run, each key once and in their order, unless taken back.
TEST(LoopCore, GivesEachKeyItsTurnOnceAfterThePostedWork) {
  CWorkers workers(1);
  CLoopCore core(
      workers, [] { return kStart; }, 64, 16 * 1024);
  CTurns turns;
  core.start(turns, "Web server");
  std::promise<void> given, after;
  core.mailbox()->post([&] {
    for (const std::uint64_t key : {9, 5, 3, 5, 7})
      core.giveTurn(key);
    core.takeTurnBack(7);
    given.set_value();
  });
  given.get_future().wait();
  core.mailbox()->post([&] { after.set_value(); });
  after.get_future().wait();
  core.stop();
  EXPECT_EQ(turns.keys, (std::vector<std::uint64_t>{3, 5, 9}));
}

}  // namespace
}  // namespace web::edge
