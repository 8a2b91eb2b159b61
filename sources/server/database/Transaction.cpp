/*
 * Stacks the guards of one thread, linked from innermost through m_previous, over the single
 * transaction that the engine has open for that thread. The outermost guard begins and ends it,
 * while an inner one sets a savepoint or, under a joining guard, issues no statement. Actions
 * given to a nested guard move up to the guard enclosing it and run at the outermost.
 * inTransaction wraps a guard in a loop that repeats the work after a conflict.
 */
#include "server/database/Transaction.h"

#include <exception>
#include <iterator>
#include <utility>

#include "server/database/IDataProvider.h"
#include "server/database/IDatabaseRequester.h"
#include "server/database/SessionLostException.h"
#include "server/database/WriteRule.h"
#include "server/database/common/Query.h"
#include "shared/Log.h"

namespace database {
namespace {

using common::CQuery;

thread_local CTransaction* innermost = nullptr;

void runAll(const std::vector<std::function<void()>>& actions) {
  std::exception_ptr firstFailure;
  for (const auto& action : actions) {
    try {
      action();
    } catch (...) {
      if (!firstFailure)
        firstFailure = std::current_exception();
    }
  }
  if (firstFailure)
    std::rethrow_exception(firstFailure);
}

}  // namespace

// The initializers read members set before them, so m_isNested and m_previous must stay declared
// ahead of m_joins, and that ahead of m_nestedJoin. Below a kJoin guard, children and
// grandchildren alike join.
CTransaction::CTransaction(IDatabaseRequester& engine, std::size_t bytesToWrite, ENested nested)
    : m_engine(engine),
      m_previous(innermost),
      m_isNested(engine.transactionIsAlreadyCreated()),
      m_joins(m_isNested && m_previous && m_previous->m_nestedJoin),
      m_nestedJoin(m_joins || nested == ENested::kJoin),
      m_runBytes(bytesToWrite) {
  if (!m_isNested)
    m_engine.transactionBeginFor(bytesToWrite);
  else if (!m_joins)
    m_engine.queryStatement(CQuery::customQuery(savepoint::kSet));
  // Set last: when the begin or the savepoint throws, no destructor runs, and innermost would be
  // left pointing at a dead guard.
  innermost = this;
}

CTransaction::CTransaction(const IDataProvider& dataProvider, std::size_t bytesToWrite, ENested nested)
    : CTransaction(*dataProvider.getDatabaseRequester(), bytesToWrite, nested) {}

CTransaction::~CTransaction() {
  if (!m_isOpen)
    return;
  leave();
  try {
    rollback();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to roll back transaction : " << exception.what();
  }
  end();
}

void CTransaction::afterCommit(std::function<void()> action) {
  m_actions.push_back(std::move(action));
}

void CTransaction::atEnd(std::function<void()> action) {
  m_endActions.push_back(std::move(action));
}

void CTransaction::commit() {
  if (!m_isOpen)
    return;
  // m_isOpen is still true here, so the destructor rolls back after this throw.
  if (m_isSpoilt)
    throw CDatabaseException("A part of the transaction was rolled back: the rest can only be rolled back too");
  if (m_isNested) {
    if (!m_joins)
      m_engine.queryStatement(CQuery::customQuery(savepoint::kRelease));
  } else {
    try {
      m_engine.transactionCommit();
    } catch (CCommitUnknownException& unknown) {
      // Unwinding destroys this guard and its actions with it, so they travel in the exception.
      unknown.holdActions(std::exchange(m_actions, {}));
      throw;
    }
  }
  leave();
  end();

  auto actions = std::exchange(m_actions, {});
  if (m_isNested && m_previous)
    std::move(actions.begin(), actions.end(), std::back_inserter(m_previous->m_actions));
  else
    runAll(actions);
}

bool CTransaction::takes(std::size_t bytes) {
  if (!m_isOpen || !m_engine.transactionTakes(writeRule::Run{m_runWorks, m_runBytes}, bytes))
    return false;
  // For a guard opened with 1000 bytes, takes(500) asks about a run of 1 work and 1000 bytes; a
  // yes makes it 2 works and 1500 bytes.
  m_runBytes += bytes;
  ++m_runWorks;
  return true;
}

void CTransaction::rollback() {
  if (m_joins) {
    if (m_previous)
      m_previous->m_isSpoilt = true;
  } else if (m_isNested) {
    // Rolling back to a savepoint leaves it set. Unreleased, it would be the one that the
    // enclosing guard's release or rollback hits, since all share one name.
    m_engine.queryStatement(CQuery::customQuery(savepoint::kRollBackTo));
    m_engine.queryStatement(CQuery::customQuery(savepoint::kRelease));
  } else {
    m_engine.transactionRollback();
  }
}

void CTransaction::end() noexcept {
  if (m_isNested && m_previous) {
    std::move(m_endActions.begin(), m_endActions.end(), std::back_inserter(m_previous->m_endActions));
    m_endActions.clear();
    return;
  }
  for (const auto& action : std::exchange(m_endActions, {}))
    action();
}

void CTransaction::leave() {
  m_isOpen = false;
  innermost = m_previous;
}

// With no queue and no group to weigh, only the run's own limits count: a run of 99 works may take
// another, one of 100 may not.
bool ITransactionalProvider::transactionTakes(const writeRule::Run& run, std::size_t bytes) {
  static const std::deque<writeRule::Work*> kNoneWaiting;
  return transactionIsAlreadyCreated() &&
         writeRule::decide({kNoneWaiting, std::nullopt, writeRule::EHolder::kTakes, bytes, run, false}).holderGoesOn;
}

void inTransaction(IDatabaseRequester& engine, const std::function<void(CTransaction&)>& work) {
  // Asked before the guard opens, since its own transaction would make the answer true.
  const bool mayRetry = !engine.transactionIsAlreadyCreated();
  for (int attempt = 1;; ++attempt) {
    try {
      // Leaving the try block destroys the guard, so its rollback comes before the catch decides
      // on another attempt. What the work changed in memory is not undone.
      CTransaction transaction(engine);
      work(transaction);
      return;
    } catch (const CDatabaseException& failure) {
      if (!mayRetry || attempt == kConflictAttempts || !isConflict(failure))
        throw;
      VIRELO_LOG(information) << "Transaction done again, after : " << failure.what();
    }
  }
}

void inTransaction(const IDataProvider& dataProvider, const std::function<void(CTransaction&)>& work) {
  inTransaction(*dataProvider.getDatabaseRequester(), work);
}

bool isConflict(const std::exception& failure) {
  const auto* database = dynamic_cast<const CDatabaseException*>(&failure);
  return database && database->returnCode() == CDatabaseException::kConflict;
}

bool ITransactionalProvider::wasCommitted(const std::string& transaction) {
  throw CDatabaseException("No commit of this engine is ever cut off : transaction " + transaction);
}

}  // namespace database
