/*
 * Decides who writes next and when the shared commit happens, from a snapshot alone. decide
 * changes nothing; handOver then applies the handTo it gave. The queue must stay unchanged between
 * the two, since handTo is an index into it.
 */
#include "server/database/WriteRule.h"

#include <algorithm>
#include <iterator>

namespace database::writeRule {
namespace {

// With large work in front that has let 3 turns pass and small work behind it, handTo is 1; once
// it has let 8 pass, handTo is 0.
Next leave(const Snapshot& snapshot) {
  const auto& waiting = snapshot.waiting;
  if (waiting.empty())
    return {snapshot.group.has_value(), std::nullopt, false};
  auto next = waiting.begin();
  if ((*next)->isLarge() && (*next)->turnsLetFirst < kTurnsBeforeLargeWork) {
    const auto small = std::find_if(next, waiting.end(), [](const Work* work) { return !work->isLarge(); });
    if (small != waiting.end())
      next = small;
  }
  const auto& chosen = **next;
  const bool commitsFirst = snapshot.group && (chosen.kind != EKind::kTransaction || chosen.isLarge() ||
                                               snapshot.group->bytes >= kLargeBytes);
  return {commitsFirst, static_cast<std::size_t>(std::distance(waiting.begin(), next)), false};
}

// Leaving after each of its works would commit the group whenever the queue is empty for a moment, with far fewer
// values and as many pages written.
bool takes(const Snapshot& snapshot) {
  if (snapshot.run.works >= kRunWorks || snapshot.run.bytes >= kRunBytes)
    return false;
  // A group at 200 KiB takes 50 KiB more, but not 60, which would bring it past 256.
  const auto& group = snapshot.group;
  return !group || (snapshot.bytes < kLargeBytes && group->bytes + snapshot.bytes < kLargeBytes);
}

}  // namespace

Next decide(const Snapshot& snapshot) {
  switch (snapshot.holder) {
    case EHolder::kLeaves:
      return leave(snapshot);
    case EHolder::kCommitsInItsTurn:
      return {snapshot.group.has_value(), std::nullopt, true};
    case EHolder::kTakes:
      return {false, std::nullopt, takes(snapshot)};
    case EHolder::kWrites: {
      // Only before the first statement: later, the commit would store half of the holder's own
      // transaction.
      const bool commitsFirst = snapshot.group && snapshot.group->hasEarlierMembers && snapshot.isFirstStatement &&
                                snapshot.bytes >= kLargeBytes;
      return {commitsFirst, std::nullopt, true};
    }
  }
  return {};
}

// `chosen` must be below the queue's size. The count comes before the erase, which invalidates the
// iterators; the returned work itself is not owned by the queue.
Work& handOver(std::deque<Work*>& waiting, std::size_t chosen) {
  const auto next = waiting.begin() + static_cast<std::ptrdiff_t>(chosen);
  std::for_each(waiting.begin(), next, [](Work* passed) { ++passed->turnsLetFirst; });
  auto& work = **next;
  waiting.erase(next);
  return work;
}

}  // namespace database::writeRule
