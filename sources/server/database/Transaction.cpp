#include "server/database/Transaction.h"

#include <exception>
#include <iterator>
#include <utility>

#include "server/database/IDataProvider.h"
#include "server/database/IDatabaseRequester.h"
#include "server/database/common/Query.h"
#include "shared/Log.h"

namespace database {
namespace {

using common::CQuery;

thread_local CTransaction* innermost = nullptr;

// One name serves every level: both engines take the latest savepoint that bears it.
constexpr auto kSetSavepoint = "SAVEPOINT nested";
constexpr auto kReleaseSavepoint = "RELEASE SAVEPOINT nested";
constexpr auto kRollBackToSavepoint = "ROLLBACK TO SAVEPOINT nested";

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

CTransaction::CTransaction(IDatabaseRequester& engine)
    : m_engine(engine), m_previous(innermost), m_isNested(engine.transactionIsAlreadyCreated()) {
  if (m_isNested)
    m_engine.queryStatement(CQuery::customQuery(kSetSavepoint));
  else
    m_engine.transactionBegin();
  innermost = this;
}

CTransaction::CTransaction(const IDataProvider& dataProvider) : CTransaction(*dataProvider.getDatabaseRequester()) {}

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
  if (m_isNested)
    m_engine.queryStatement(CQuery::customQuery(kReleaseSavepoint));
  else
    m_engine.transactionCommit();
  leave();
  end();

  auto actions = std::exchange(m_actions, {});
  if (m_isNested && m_previous)
    std::move(actions.begin(), actions.end(), std::back_inserter(m_previous->m_actions));
  else
    runAll(actions);
}

void CTransaction::rollback() {
  if (m_isNested) {
    m_engine.queryStatement(CQuery::customQuery(kRollBackToSavepoint));
    m_engine.queryStatement(CQuery::customQuery(kReleaseSavepoint));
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

}  // namespace database
