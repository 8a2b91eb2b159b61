#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/database/WriteRule.h"

namespace database::sqlite {

class CSQLiteConnection;

/// SQLite's writer: the one connection that writes, and the queue of the threads that write through it. Any thread may
/// call. A thread holds the writer for a turn, which is one statement, a step of longer work, or a transaction of its
/// own from its beginning to its end; a turn that it takes within its own is part of it.
///
/// A thread enqueues its turn and sleeps until the writer is handed to it. Transactions that queue while others run
/// make up a group: each runs in a savepoint of one SQLite transaction, on its own thread, and then hands the writer to
/// the next; the group is committed once, and every member's commit returns, or throws, with that commit's result once
/// it is on the disk. A member that fails undoes only its own work. Whom the writer goes to next, whether the open
/// group is committed first, and whether a holder goes on with more of its own waiting work, is writeRule::decide's,
/// over a snapshot of the queue taken under m_mutex.
class CWriteQueue {
public:
  /// A turn that is no transaction of the caller's, such as a statement; within the caller's own turn it is part of it.
  /// `bytesToWrite` is what the caller expects to write, if it knows.
  class CTurn {
  public:
    explicit CTurn(CWriteQueue& queue, std::size_t bytesToWrite = 0,
                   writeRule::EKind kind = writeRule::EKind::kStatement);
    /// Waits up to `limit`; isHeld() tells whether the turn came.
    CTurn(CWriteQueue& queue, std::chrono::milliseconds limit);
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;
    ~CTurn();

    bool isHeld() const { return m_isHeld; }

  private:
    CWriteQueue& m_queue;
    bool m_isHeld;
  };

  CWriteQueue();
  ~CWriteQueue();

  bool isHeldByCaller() const;
  /// Whether another thread waits for the writer; for its holder, whose long work makes way for it.
  bool isAwaited() const;

  /// For the holder. The connection closes with close(), or with the queue.
  void open(std::unique_ptr<CSQLiteConnection> connection);
  void close();
  /// For the holder; throws CDatabaseException when none is open, or when SQLite has ended the holder's transaction.
  CSQLiteConnection& connection();

  /// The caller's transaction; throws CDatabaseException when it cannot begin. `bytesToWrite` as for a turn.
  void begin(std::size_t bytesToWrite = 0);
  /// Returns once the group's commit is on the disk, or throws why it failed.
  void commit();
  void rollback();
  bool isInTransaction() const;  // the caller's own
  /// For the holder in its transaction, which has taken `run` of its work: whether it goes on with more of that size,
  /// rather than let the others go. A yes counts that work as the transaction's.
  bool holderGoesOnWith(const writeRule::Run& run, std::size_t bytes);

  /// For the holder, around each statement that writes the values of `bytes`.
  void beforeWrite(std::size_t bytes);
  void afterWrite(std::size_t bytes);
  /// For the holder: SQLite has ended its transaction by itself for that reason, which the other members are told.
  void recordWhySQLiteEnded(const std::string& why);

private:
  /// Lives on the stack of the thread that asks, and is in the queue until the writer has been handed to it.
  struct Waiter : writeRule::Work {
    Waiter(writeRule::EKind asked, std::size_t bytesToWrite);

    const std::thread::id thread;
    std::condition_variable turn;
  };
  /// The transactions of one commit, and how it ended.
  struct Group {
    bool isDecided = false;
    std::string failure;  // empty when it was committed
  };
  using Queue = std::deque<writeRule::Work*>;  // each a Waiter

  /// Answers whether the caller holds the writer now; otherwise it is queued, unless the deadline passed.
  bool enter(Waiter& self, std::optional<std::chrono::steady_clock::time_point> deadline = {});
  /// For the holder, as its turn ends.
  void leave();
  /// What the rule says of the holder's next work. The caller holds m_mutex.
  writeRule::Next askTheRule(writeRule::EHolder holder, std::size_t bytes = 0, const writeRule::Run& run = {});
  void handTo(std::optional<std::size_t> next);
  /// Counts the holder's transaction, which has ended, among the group's earlier members.
  void endMember();

  void run(const char* sql);
  void commitGroup();
  void commitThoseBefore();
  void abandonGroup(const std::string& why);
  void settle(Group& group, const std::string& failure);

  mutable std::mutex m_mutex;  // guards the queue, the holder and the groups' decisions
  std::thread::id m_holder;    // none when the writer is free
  int m_depth = 0;             // of the holder's turns within its outermost one
  Queue m_queue;               // in the order of asking
  std::condition_variable m_decided;

  // The holder's alone, handed over with the writer.
  std::unique_ptr<CSQLiteConnection> m_connection;
  std::shared_ptr<Group> m_group;  // while the SQLite transaction is open
  bool m_isTransactionOpen = false;
  bool m_isMember = false;                // whether its transaction joined a group that another began, in a savepoint
  int m_memberStatements = 0;             // that its transaction has written
  std::size_t m_memberSaid = 0;           // the bytes that its transaction said it writes, with the work it took
  std::size_t m_memberWrote = 0;          // the bytes of the values that its statements have written
  std::size_t m_earlierMembersBytes = 0;  // of the group's members before it
  std::string m_whySQLiteEnded;           // the group, by itself, to tell its members
};

}  // namespace database::sqlite
