#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/database/DatabaseException.h"

namespace database {

/// The engine had no session with its server, or lost it during the work: nothing of the work is stored, and the same
/// work may be done again once a session is back.
class CSessionLostException : public CDatabaseException {
public:
  using CDatabaseException::CDatabaseException;
};

/// The session was lost while the server committed: the work may be stored or not. Once a session is back,
/// ITransactionalProvider::wasCommitted tells which; the actions that were to run after the commit come with it, to be
/// run then if it was. The transaction is empty when it cannot be looked up.
class CCommitUnknownException : public CSessionLostException {
public:
  CCommitUnknownException(const CSessionLostException& loss, std::string transaction)
      : CSessionLostException(loss), m_transaction(std::move(transaction)) {}

  const std::string& transaction() const { return m_transaction; }

  using Actions = std::vector<std::function<void()>>;
  void holdActions(Actions actions) { *m_actions = std::move(actions); }
  Actions takeActions() const { return std::exchange(*m_actions, {}); }

private:
  std::string m_transaction;
  std::shared_ptr<Actions> m_actions = std::make_shared<Actions>();  // shared by the copies of a thrown exception
};

}  // namespace database
