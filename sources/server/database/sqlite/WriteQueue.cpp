#include "server/database/sqlite/WriteQueue.h"

#include <algorithm>
#include <utility>

#include "server/database/DatabaseException.h"
#include "server/database/Transaction.h"
#include "server/database/common/DatabaseRequester.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::sqlite {

using common::CDatabaseRequester;
using writeRule::EHolder;
using writeRule::EKind;

CWriteQueue::Waiter::Waiter(EKind asked, std::size_t bytesToWrite)
    : Work{asked, bytesToWrite, 0}, thread(std::this_thread::get_id()) {}

CWriteQueue::CTurn::CTurn(CWriteQueue& queue, std::size_t bytesToWrite, EKind kind) : m_queue(queue) {
  Waiter self(kind, bytesToWrite);
  m_isHeld = m_queue.enter(self);
}

CWriteQueue::CTurn::CTurn(CWriteQueue& queue, std::chrono::milliseconds limit) : m_queue(queue) {
  Waiter self(EKind::kStatement, 0);
  m_isHeld = m_queue.enter(self, std::chrono::steady_clock::now() + limit);
}

CWriteQueue::CTurn::~CTurn() {
  if (m_isHeld)
    m_queue.leave();
}

CWriteQueue::CWriteQueue() = default;
CWriteQueue::~CWriteQueue() = default;

bool CWriteQueue::isHeldByCaller() const {
  const std::lock_guard guard(m_mutex);
  return m_holder == std::this_thread::get_id();
}

bool CWriteQueue::isAwaited() const {
  const std::lock_guard guard(m_mutex);
  return !m_queue.empty();
}

void CWriteQueue::open(std::unique_ptr<CSQLiteConnection> connection) {
  m_connection = std::move(connection);
}

void CWriteQueue::close() {
  m_connection.reset();
}

CSQLiteConnection& CWriteQueue::connection() {
  if (!m_connection)
    throw CDatabaseException(CDatabaseRequester::kNotOpen);
  // SQLite ends a transaction by itself on a full disk. What follows in it must not be stored piece by piece.
  if (m_isTransactionOpen && !m_connection->isInTransaction())
    throw CDatabaseException(CDatabaseRequester::kTransactionLost);
  return *m_connection;
}

void CWriteQueue::begin(std::size_t bytesToWrite) {
  Waiter self(EKind::kTransaction, bytesToWrite);
  enter(self);
  try {
    // The first of a group needs no savepoint: nobody has joined it yet when it rolls back.
    m_isMember = m_group != nullptr;
    if (m_isMember) {
      run(savepoint::kSet);
    } else {
      // Waiting for another process's write lock in the middle of a transaction could keep that process from
      // finishing.
      run("BEGIN IMMEDIATE");
      m_group = std::make_shared<Group>();
    }
  } catch (...) {
    leave();
    throw;
  }
  m_isTransactionOpen = true;
  m_memberStatements = 0;
  m_memberSaid = bytesToWrite;
  m_memberWrote = 0;
}

void CWriteQueue::commit() {
  const auto group = m_group;
  try {
    if (m_isMember)
      run(savepoint::kRelease);
    else
      connection();  // which tells of a transaction that SQLite has ended
  } catch (...) {
    rollback();
    throw;
  }
  m_isTransactionOpen = false;
  endMember();
  bool commitsNow = false;
  {
    const std::lock_guard guard(m_mutex);
    commitsNow = m_depth > 0 && askTheRule(EHolder::kCommitsInItsTurn).commitsFirst;
  }
  if (commitsNow)
    commitGroup();
  leave();

  std::unique_lock guard(m_mutex);
  m_decided.wait(guard, [&group] { return group->isDecided; });
  if (!group->failure.empty())
    throw CDatabaseException(group->failure);
}

void CWriteQueue::rollback() {
  m_isTransactionOpen = false;
  endMember();
  // SQLite ends the whole transaction by itself on a full disk, and with it the work of the group's earlier members,
  // who are told why. The first of a group is alone in it.
  if (!m_connection || !m_connection->isInTransaction() || !m_isMember) {
    abandonGroup(m_whySQLiteEnded.empty()
                     ? CDatabaseRequester::kTransactionLost
                     : shared::concat(CDatabaseRequester::kTransactionLost, " : ", m_whySQLiteEnded));
  } else {
    try {
      run(savepoint::kRollBackTo);
      run(savepoint::kRelease);
    } catch (const std::exception& exception) {
      abandonGroup(exception.what());
    }
  }
  leave();
}

bool CWriteQueue::isInTransaction() const {
  return isHeldByCaller() && m_isTransactionOpen;
}

bool CWriteQueue::holderGoesOnWith(const writeRule::Run& run, std::size_t bytes) {
  {
    const std::lock_guard guard(m_mutex);
    if (!askTheRule(EHolder::kTakes, bytes, run).holderGoesOn)
      return false;
  }
  m_memberSaid += bytes;
  return true;
}

void CWriteQueue::beforeWrite(std::size_t bytes) {
  bool commitsFirst = false;
  {
    const std::lock_guard guard(m_mutex);
    commitsFirst = askTheRule(EHolder::kWrites, bytes).commitsFirst;
  }
  if (commitsFirst)
    commitThoseBefore();
}

void CWriteQueue::afterWrite(std::size_t bytes) {
  if (!m_isTransactionOpen)
    return;
  m_memberWrote += bytes;
  ++m_memberStatements;
}

void CWriteQueue::recordWhySQLiteEnded(const std::string& why) {
  if (m_group)
    m_whySQLiteEnded = why;
}

bool CWriteQueue::enter(Waiter& self, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock guard(m_mutex);
  if (m_holder == self.thread) {
    ++m_depth;
    return true;
  }
  if (m_holder == std::thread::id()) {
    m_holder = self.thread;
    return true;
  }
  m_queue.push_back(&self);
  const auto isHandedOver = [&] { return m_holder == self.thread; };
  if (!deadline) {
    self.turn.wait(guard, isHandedOver);
    return true;
  }
  if (self.turn.wait_until(guard, *deadline, isHandedOver))
    return true;
  m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &self));
  return false;
}

// With an ordinary mutex, a writer that never pauses would take the writer back before any other thread had woken up:
// the writer goes straight to the one chosen.
void CWriteQueue::leave() {
  for (;;) {
    std::unique_lock guard(m_mutex);
    if (m_depth > 0) {
      --m_depth;
      return;
    }
    const auto next = askTheRule(EHolder::kLeaves);
    if (!next.commitsFirst) {
      handTo(next.handTo);
      return;
    }
    // Others may queue during the commit: the next step is decided again after it.
    guard.unlock();
    commitGroup();
  }
}

writeRule::Next CWriteQueue::askTheRule(EHolder holder, std::size_t bytes, const writeRule::Run& run) {
  std::optional<writeRule::Group> group;
  if (m_group)
    group = writeRule::Group{m_earlierMembersBytes + std::max(m_memberSaid, m_memberWrote), m_isMember};
  return writeRule::decide({m_queue, group, holder, bytes, run, m_memberStatements == 0});
}

void CWriteQueue::handTo(std::optional<std::size_t> next) {
  if (!next) {
    m_holder = {};
    return;
  }
  auto& waiter = static_cast<Waiter&>(writeRule::handOver(m_queue, *next));
  m_holder = waiter.thread;
  waiter.turn.notify_one();
}

void CWriteQueue::endMember() {
  if (m_group)
    m_earlierMembersBytes += std::max(m_memberSaid, m_memberWrote);
  m_memberSaid = 0;
  m_memberWrote = 0;
}

void CWriteQueue::run(const char* sql) {
  if (!m_connection)
    throw CDatabaseException(CDatabaseRequester::kNotOpen);
  const int result = sqlite3_exec(m_connection->handle(), sql, nullptr, nullptr, nullptr);
  if (result == SQLITE_OK)
    return;
  const auto message = m_connection->errorMessage();
  logFailure(result, sql, message);
  throw CDatabaseException(message, CDatabaseException::kStatementFailed);
}

void CWriteQueue::commitGroup() {
  const auto group = std::exchange(m_group, nullptr);
  std::string failure;
  try {
    run("COMMIT");
  } catch (const std::exception& exception) {
    failure = exception.what();
    if (m_connection && m_connection->isInTransaction())
      sqlite3_exec(m_connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  settle(*group, failure);
}

void CWriteQueue::commitThoseBefore() {
  run(savepoint::kRelease);
  m_isMember = false;
  m_isTransactionOpen = false;  // until the holder's begins again
  commitGroup();
  try {
    run("BEGIN IMMEDIATE");
  } catch (...) {
    m_isTransactionOpen = true;  // for its rollback, which lets the writer go
    throw;
  }
  m_isTransactionOpen = true;
  m_group = std::make_shared<Group>();
}

void CWriteQueue::abandonGroup(const std::string& why) {
  if (!m_group)
    return;
  if (m_connection && m_connection->isInTransaction())
    sqlite3_exec(m_connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  settle(*std::exchange(m_group, nullptr), why);
}

void CWriteQueue::settle(Group& group, const std::string& failure) {
  m_whySQLiteEnded.clear();
  m_earlierMembersBytes = 0;
  {
    const std::lock_guard guard(m_mutex);
    group.failure = failure;
    group.isDecided = true;
  }
  m_decided.notify_all();
}

}  // namespace database::sqlite
