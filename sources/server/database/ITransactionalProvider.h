#pragma once

#include <cstddef>
#include <string>

namespace database {

namespace writeRule {
struct Run;
}

/// The calling thread's transaction; no other thread's statements ever fall into it. Use it through CTransaction.
class ITransactionalProvider {
public:
  virtual ~ITransactionalProvider() = default;

  virtual bool transactionSupport() const = 0;

  /// Does nothing while one is open. Throws CDatabaseException when it cannot begin.
  virtual void transactionBegin() = 0;
  /// The same, for a transaction that the caller expects to write that many bytes: an engine whose writers take turns
  /// lets smaller work go first.
  virtual void transactionBeginFor(std::size_t /*bytesToWrite*/) { transactionBegin(); }
  /// For the caller's open transaction, which has taken `run` of its work, when more of it waits: whether the
  /// transaction should take work of that many bytes too, rather than be committed first. An engine whose writers
  /// take turns asks writeRule::decide with its queue; this one asks it without.
  virtual bool transactionTakes(const writeRule::Run& run, std::size_t bytes);
  /// For the caller's open transaction: whether another writer waits for its end. Long work in steps commits then, and
  /// goes on while none does. An engine whose writers do not take turns answers false.
  virtual bool transactionIsAwaited() { return false; }

  /// Both do nothing while none is open, and leave none open. A commit that fails rolls back and throws
  /// CDatabaseException. When the database itself ends a transaction (a full disk, a lost connection), the thread's
  /// further statements and its commit fail too.
  virtual void transactionCommit() = 0;
  virtual void transactionRollback() = 0;

  virtual bool transactionIsAlreadyCreated() = 0;

  /// For a commit that ended in CCommitUnknownException, once a session is back: whether it stored its work. To be
  /// asked before the same thread's next transaction that writes. Throws CSessionLostException while there is no
  /// session, CDatabaseException when it cannot tell yet, or for a transaction that cannot be looked up.
  virtual bool wasCommitted(const std::string& transaction);
};

}  // namespace database
