#pragma once

#include <cstddef>
#include <deque>
#include <optional>

namespace database::writeRule {

/// Sizes are of one measure: the bytes of the values that work writes, as its caller says before, or as its
/// statements' parameters come to once written. Work of this size or more is large, and so is a group that has
/// written as much.
constexpr std::size_t kLargeBytes = 256 * 1024;
/// How often large work lets small work that asked after it go first.
constexpr int kTurnsBeforeLargeWork = 8;
/// What one transaction takes of its caller's waiting work, its first included, on any engine: its commit announces
/// all of it at once, to every client, and a client is dropped when that is more than it can queue.
constexpr int kRunWorks = 100;
constexpr std::size_t kRunBytes = 64 * 1024;

enum class EKind {
  kStatement,    // a turn that is no transaction: a statement, or a step of longer work
  kTransaction,  // which may join the open group
  kCopy,         // of the WAL into the file, the rest of it, which is large whatever its size
};

/// Work that waits for the writer.
struct Work {
  EKind kind = EKind::kStatement;
  std::size_t bytes = 0;
  int turnsLetFirst = 0;  // how often work that asked after it has gone first

  bool isLarge() const { return kind == EKind::kCopy || bytes >= kLargeBytes; }
};

/// What a transaction has taken of its caller's work, its first included.
struct Run {
  int works = 1;
  std::size_t bytes = 0;
};

/// The transactions that share one commit, while it is open.
struct Group {
  std::size_t bytes = 0;           // those of its members, the holder's included
  bool hasEarlierMembers = false;  // than the holder's transaction
};

/// What the holder of the writer does next.
enum class EHolder {
  kLeaves,            // its outermost turn ends
  kCommitsInItsTurn,  // its transaction, within a turn of its own that goes on
  kTakes,             // more of its own work into its transaction: `bytes`, after `run`
  kWrites,            // a statement of its transaction that writes `bytes`
};

struct Snapshot {
  const std::deque<Work*>& waiting;  // in the order of asking
  std::optional<Group> group;        // none when none is open, or the engine's transactions never group
  EHolder holder = EHolder::kLeaves;
  std::size_t bytes = 0;
  Run run;
  bool isFirstStatement = false;  // of the holder's transaction, for kWrites
};

struct Next {
  bool commitsFirst = false;  // the open group, before anything else
  /// For kLeaves, the waiting work that the writer goes to, after the commit if any; none leaves it free.
  std::optional<std::size_t> handTo;
  bool holderGoesOn = false;  // for kTakes and kWrites
};

/// The writer's rule, all of it:
/// - small work goes before large work that asked before it, until that has let small work go first
///   kTurnsBeforeLargeWork times;
/// - a group is committed once a turn ends with nobody waiting, before large work or a turn that is no transaction,
///   once it has written kLargeBytes, and when its transaction is committed within a turn that goes on, since nobody
///   can join it then;
/// - the holder takes more of its own waiting work, though others' small work waits, while its run stays within
///   kRunWorks and kRunBytes and the group within kLargeBytes, so that a plugin's burst is one commit; work that
///   waits for it gains, as the group holds more a commit;
/// - a member whose first statement is large has the members before it committed first, so that their commits wait
///   for none of its work.
Next decide(const Snapshot& snapshot);

/// Takes the chosen work out of the queue, and counts a turn let first for each large work before it.
Work& handOver(std::deque<Work*>& waiting, std::size_t chosen);

}  // namespace database::writeRule
