#pragma once

#include <cstddef>
#include <exception>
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
/// A guard opened with ENested::kJoin takes no savepoint for the guards nested in it, nor do theirs: their work is
/// simply its own. When one of them rolls back, what it had done stays in the transaction, so the enclosing guards can
/// only roll back too, and a commit of theirs throws. A caller who groups many small works this way does the group
/// again without the one that failed, and saves two statements a work.
///
/// With SQLite every other thread waits for the transaction's end. So inside one take no other lock, send nothing and
/// wait for nobody: leave that to afterCommit.
class CTransaction {
public:
  enum class ENested { kSavepoint, kJoin };

  /// `bytesToWrite` is what the caller expects the transaction to write, if it knows: an engine whose writers take
  /// turns lets smaller work go first.
  explicit CTransaction(IDatabaseRequester& engine, std::size_t bytesToWrite = 0, ENested nested = ENested::kSavepoint);
  explicit CTransaction(const IDataProvider& dataProvider, std::size_t bytesToWrite = 0,
                        ENested nested = ENested::kSavepoint);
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

  /// Whether a guard that joined this one has rolled back, so that this one can only roll back too.
  bool isSpoilt() const { return m_isSpoilt; }

private:
  void rollback();
  void leave();
  /// Hands the actions of atEnd to the enclosing guard, or runs them at the outermost.
  void end() noexcept;

  IDatabaseRequester& m_engine;
  CTransaction* const m_previous;  // the thread's innermost guard before this one
  const bool m_isNested;
  const bool m_joins;       // nested without a savepoint
  const bool m_nestedJoin;  // the guards nested in this one join it
  bool m_isSpoilt = false;  // a guard that joined this one rolled back
  bool m_isOpen = true;
  std::vector<std::function<void()>> m_actions;
  std::vector<std::function<void()>> m_endActions;
  std::size_t m_runBytes;  // of the work that takes has let in, and of the first
  int m_runWorks = 1;
};

/// Runs the work, which commits the transaction that it is given, in a transaction of its own. Work that the engine
/// ended for a deadlock or a serialization failure is done again, up to kConflictAttempts times in all, as PostgreSQL
/// asks of its clients; other failures, and the last conflict, go on to the caller. Inside a transaction that is open
/// already, the work runs once, in a nested one: only the outermost can be done again.
void inTransaction(IDatabaseRequester& engine, const std::function<void(CTransaction&)>& work);
void inTransaction(const IDataProvider& dataProvider, const std::function<void(CTransaction&)>& work);
constexpr int kConflictAttempts = 5;

/// Whether the engine ended the transaction for a deadlock or a serialization failure.
bool isConflict(const std::exception& failure);

}  // namespace database
