#include <gmock/gmock.h>

#include "server/database/common/Steps.h"

namespace database::common {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::duration<double, std::milli>;

/// A step's time: what each step costs whatever its size (its commit), and then each row.
struct Cost {
  Duration fixed;
  Duration perRow;

  CSteps::Clock::duration of(int rows) const {
    return std::chrono::duration_cast<CSteps::Clock::duration>(fixed + perRow * rows);
  }
};

/// Runs steps of a work that never ends, and answers the time of the last.
Duration runSteps(CSteps& steps, const Cost& cost, int count) {
  CSteps::Clock::duration took{};
  for (int step = 0; step < count; ++step) {
    took = cost.of(steps.size());
    steps.adapt(steps.size(), took);
  }
  return took;
}

TEST(Steps, FillTheTurnWhateverAStepCostsAndRecoverOnceALoadHasPassed) {
  const struct {
    const char* name;
    int first;
    Cost load, after;
  } cases[] = {
      {"a commit of half the turn", 1000, {20ms, 0.003ms}, {20ms, 0.003ms}},
      {"a cheap commit", 1, {1ms, 0.003ms}, {1ms, 0.003ms}},
      {"a load that made a date too long", 1000, {50ms, 0.05ms}, {25ms, 0.003ms}},
      {"a slow first step", 100'000, {2ms, 0.01ms}, {2ms, 0.01ms}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    CSteps steps(each.first, 100'000);
    runSteps(steps, each.load, 30);
    const auto last = runSteps(steps, each.after, 60);
    EXPECT_LE(last, Duration(CSteps::kTurn));
    EXPECT_GE(last, Duration(CSteps::kTurn) * 3 / 4);
  }
}

TEST(Steps, StayWithinTheirBoundsAndGrowOnlyAfterAStepThatDidAllItWasGiven) {
  CSteps steps(10, 1000);
  steps.adapt(10, 1ms);
  EXPECT_EQ(steps.size(), 20);  // at most twofold
  steps.adapt(5, 1ms);
  EXPECT_EQ(steps.size(), 20);  // what was left was less than the step
  for (int step = 0; step < 20; ++step)
    steps.adapt(steps.size(), 0ns);
  EXPECT_EQ(steps.size(), 1000);
  steps.adapt(1000, 10s);
  EXPECT_EQ(steps.size(), 4);
  steps.adapt(4, 1h);
  EXPECT_EQ(steps.size(), 1);
}

}  // namespace
}  // namespace database::common
