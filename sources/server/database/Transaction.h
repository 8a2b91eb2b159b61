#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace database {

class IDatabaseRequester;
class IDataProvider;

/// The one name of every savepoint, a nested transaction's or a member's of a group that commits together: both engines
/// take the latest savepoint that bears it.
namespace savepoint {
constexpr auto kSet = "SAVEPOINT nested";
constexpr auto kRelease = "RELEASE SAVEPOINT nested";
constexpr auto kRollBackTo = "ROLLBACK TO SAVEPOINT nested";
}  // namespace savepoint

/// A transaction of the calling thread that rolls back unless it is committed.
///
/// Guards nest. An inner one joins the open transaction: what it commits is stored only if the outermost commits too,
/// and when it rolls back it undoes only its own work.
///
/// With SQLite every other thread waits for the transaction's end. So inside one take no other lock, send nothing and
/// wait for nobody: leave that to afterCommit.
class CTransaction {
public:
  /// `bytesToWrite` is what the caller expects the transaction to write, if it knows: an engine whose writers take
  /// turns lets smaller work go first.
  explicit CTransaction(IDatabaseRequester& engine, std::size_t bytesToWrite = 0);
  explicit CTransaction(const IDataProvider& dataProvider, std::size_t bytesToWrite = 0);
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;
  ~CTransaction();

  /// The actions run in order after the outermost commit, when the database is free again; a rollback drops them. They
  /// may outlive this guard's scope, so they capture by value.
  void afterCommit(std::function<void()> action);
  /// The actions run once the outermost transaction has ended, committed or rolled back, before those of afterCommit.
  /// They must not throw.
  void atEnd(std::function<void()> action);

  /// Throws CDatabaseException when nothing could be stored. When an action throws, the data stays stored and the other
  /// actions still run; then the first exception goes on to the caller.
  void commit();

  /// For a caller with more work waiting: whether this transaction should take work of that many bytes too, rather than
  /// be committed first, so that others wait little; writeRule::decide says, bounding what one commit announces. A yes
  /// counts that work as taken.
  bool takes(std::size_t bytes);

private:
  void rollback();
  void leave();
  /// Hands the actions of atEnd to the enclosing guard, or runs them at the outermost.
  void end() noexcept;

  IDatabaseRequester& m_engine;
  CTransaction* const m_previous;  // the thread's innermost guard before this one
  const bool m_isNested;
  bool m_isOpen = true;
  std::vector<std::function<void()>> m_actions;
  std::vector<std::function<void()>> m_endActions;
  std::size_t m_runBytes;  // of the work that takes has let in, and of the first
  int m_runWorks = 1;
};

}  // namespace database
