/*
 * Tests decide as a plain function, with no database or thread: it gets the waiting works, the
 * open group, what the holder of the writer does and the run so far. It answers whether the group
 * is committed first, which waiting work gets the writer and whether the holder goes on. Each test
 * walks a table of cases set on both sides of a limit.
 */
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "server/database/WriteRule.h"

namespace database::writeRule {
namespace {

using testing::ElementsAreArray;

constexpr std::size_t kSmall = 100;

// Gives a work a name, by which the tests tell the turns apart. The queue holds plain Work
// pointers, so the cast back to Named is right only while every queued work is one.
struct Named : Work {
  Named(std::string called, EKind asked, std::size_t toWrite) : Work{asked, toWrite, 0}, name(std::move(called)) {}
  std::string name;
};

Named statement(std::string name, std::size_t bytes = kSmall) {
  return {std::move(name), EKind::kStatement, bytes};
}
Named transaction(std::string name, std::size_t bytes = kSmall) {
  return {std::move(name), EKind::kTransaction, bytes};
}
// Asks for no bytes, yet the rule lets small work pass it as it does large work.
Named copy(std::string name) {
  return {std::move(name), EKind::kCopy, 0};
}

// The queue points into the vector, which must outlive it and must not grow meanwhile.
std::deque<Work*> queueOf(std::vector<Named>& works) {
  std::deque<Work*> waiting;
  for (auto& work : works)
    waiting.push_back(&work);
  return waiting;
}

// Whoever holds the writer leaves it each time, and it goes to the one that the rule chooses.
TEST(WriteRule, LetsSmallWorkThatAskedLaterGoBeforeLargeWorkForAFewTurns) {
  // The last case below spells out eight small works before the large one, so another constant has
  // to change that case too.
  static_assert(kTurnsBeforeLargeWork == 8);
  struct Case {
    std::vector<Named> asking;  // in order
    std::vector<std::string> turns;
  };
  const auto large = [](std::string name) { return transaction(std::move(name), kLargeBytes); };
  // In the last case s1 to s8 pass the large work, which has then waited its eight turns and goes
  // before s9, though s9 is small. Large works keep the order in which they asked among
  // themselves.
  std::vector<Case> cases = {
      {{statement("s1"), transaction("s2"), statement("s3")}, {"s1", "s2", "s3"}},
      {{large("large"), statement("small")}, {"small", "large"}},
      {{large("l1"), large("l2"), transaction("s")}, {"s", "l1", "l2"}},
      {{copy("copy"), statement("small", kLargeBytes - 1)}, {"small", "copy"}},
      {{large("large"), statement("s1"), statement("s2"), statement("s3"), statement("s4"), statement("s5"),
        statement("s6"), statement("s7"), statement("s8"), statement("s9")},
       {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "large", "s9"}},
  };
  for (auto& [asking, turns] : cases) {
    auto waiting = queueOf(asking);
    std::vector<std::string> taken;
    // handOver takes the chosen work out of the queue, which is what ends the loop.
    while (!waiting.empty()) {
      const auto next = decide({waiting, std::nullopt, EHolder::kLeaves, 0, {}, false});
      // An index into the queue; the assertion stops the test before an empty one is read.
      ASSERT_TRUE(next.handTo);
      taken.push_back(static_cast<Named&>(handOver(waiting, *next.handTo)).name);
    }
    EXPECT_THAT(taken, ElementsAreArray(turns));
  }
}

TEST(WriteRule, CommitsAGroupBeforeWorkThatCannotJoinItOrOnceItIsLargeOrNobodyWaits) {
  struct Case {
    std::optional<Group> group;
    std::vector<Named> waiting;
    bool commitsFirst;
    std::optional<std::size_t> handTo;
  };
  // In the last case the transaction at index 1 can join the open group, so it goes before the
  // copy that asked earlier and nothing is committed yet. A group that has reached kLargeBytes is
  // committed even before a transaction that could join, and with nobody waiting it is committed
  // and the writer handed to no one.
  std::vector<Case> cases = {
      {std::nullopt, {}, false, std::nullopt},
      {Group{kSmall}, {}, true, std::nullopt},
      {std::nullopt, {statement("statement")}, false, 0},
      {Group{kSmall}, {transaction("member")}, false, 0},
      {Group{kSmall}, {statement("statement")}, true, 0},
      {Group{kSmall}, {transaction("large", kLargeBytes)}, true, 0},
      {Group{kSmall}, {copy("copy")}, true, 0},
      {Group{kLargeBytes}, {transaction("member")}, true, 0},
      {Group{kSmall}, {copy("copy"), transaction("member")}, false, 1},
  };
  for (auto& [group, works, commitsFirst, handTo] : cases) {
    const auto waiting = queueOf(works);
    const auto next = decide({waiting, group, EHolder::kLeaves, 0, {}, false});
    EXPECT_EQ(next.commitsFirst, commitsFirst) << works.size() << " waiting";
    EXPECT_EQ(next.handTo, handTo);
  }
}

TEST(WriteRule, LetsAHolderTakeMoreOfItsOwnWorkWhileItsRunAndItsGroupStaySmallWhoeverWaits) {
  // The cases write 99 and 100 works as plain numbers, which hold only for these limits.
  static_assert(kRunWorks == 100 && kRunBytes == 64 * 1024);
  struct Case {
    const char* what;
    writeRule::Run run;
    std::size_t bytes;
    std::optional<Group> group;  // none for an engine whose transactions never group
    bool goesOn;
  };
  // Each limit is tried one step before it and at it. A group of kLargeBytes - 200 becomes large
  // with 200 bytes more, so the holder stops; with 199 it stays a byte short and goes on. Large
  // work ends the run only where there is a group, but the bytes of the run count without one too.
  const std::vector<Case> cases = {
      {"a small run", {1, kSmall}, kSmall, Group{kSmall}, true},
      {"the run's last work", {99, kSmall}, kSmall, Group{kSmall}, true},
      {"a run of a hundred works", {100, kSmall}, kSmall, Group{kSmall}, false},
      {"a run just short of its bytes", {2, kRunBytes - 1}, kSmall, Group{kSmall}, true},
      {"a run of its bytes", {2, kRunBytes}, kSmall, Group{kSmall}, false},
      {"large work", {1, kSmall}, kLargeBytes, Group{kSmall}, false},
      {"large work, ungrouped", {1, kSmall}, kLargeBytes, std::nullopt, true},
      {"a run of its bytes, ungrouped", {2, kRunBytes}, kSmall, std::nullopt, false},
      {"work that makes the group large", {2, kSmall}, 200, Group{kLargeBytes - 200}, false},
      {"work that keeps it small", {2, kSmall}, 199, Group{kLargeBytes - 200}, true},
  };
  // One of each kind waits in every case, so going on never comes from an empty queue.
  std::vector<Named> works = {statement("small"), transaction("member"), copy("copy")};
  const auto waiting = queueOf(works);
  for (const auto& [what, run, bytes, group, goesOn] : cases)
    EXPECT_EQ(decide({waiting, group, EHolder::kTakes, bytes, run, false}).holderGoesOn, goesOn) << what;
}

TEST(WriteRule, CommitsTheEarlierMembersBeforeAMembersLargeFirstStatementAndAGroupThatEndsWithinATurn) {
  struct Case {
    const char* what;
    EHolder holder;
    std::size_t bytes;
    Group group;
    bool isFirstStatement;
    bool commitsFirst;
  };
  // The flag in the group is true where members came before the holder. Only then can a large
  // first statement have them committed; at the second statement the group already holds the
  // member's own first, which a commit would store without the rest.
  const std::vector<Case> cases = {
      {"a member's large first", EHolder::kWrites, kLargeBytes, {kSmall, true}, true, true},
      {"a member's small first", EHolder::kWrites, kSmall, {kSmall, true}, true, false},
      {"a member's large second", EHolder::kWrites, kLargeBytes, {kSmall, true}, false, false},
      {"the first member's large first", EHolder::kWrites, kLargeBytes, {kSmall, false}, true, false},
      {"within a turn", EHolder::kCommitsInItsTurn, 0, {kSmall, false}, false, true},
  };
  // Nobody waits, so the answers come from the holder and its group alone.
  const std::deque<Work*> none;
  for (const auto& [what, holder, bytes, group, isFirstStatement, commitsFirst] : cases) {
    const auto next = decide({none, group, holder, bytes, {}, isFirstStatement});
    EXPECT_EQ(next.commitsFirst, commitsFirst) << what;
    EXPECT_TRUE(next.holderGoesOn) << what;
  }
}

}  // namespace
}  // namespace database::writeRule
