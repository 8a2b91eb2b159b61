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
/// group is committed first, and whether a holder goes on with more of its own waiting work, is decided in one place
/// (nextStep): small work never waits for large work that asked before it, for up to kTurnsBeforeLargeWork turns; a
/// holder goes on with its own waiting work while the group is small, for as long as its transaction takes it, whoever
/// waits; and a group is committed before large work, before a turn that is no transaction, and once it has written
/// kLargeBytes.
class CWriteQueue {
public:
  /// Work that writes as much is large, and so is a group that has written as much.
  static constexpr std::size_t kLargeBytes = 256 * 1024;
  static constexpr int kTurnsBeforeLargeWork = 8;

  /// A turn that is no transaction of the caller's, such as a statement; within the caller's own turn it is part of it.
  /// `bytesToWrite` is what the caller expects to write, if it knows.
  class CTurn {
  public:
    explicit CTurn(CWriteQueue& queue, std::size_t bytesToWrite = 0);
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
  /// For the holder in its transaction: whether that should take more work of that size, rather than let the others go.
  bool takes(std::size_t bytes);

  /// For the holder, around each statement that writes the values of `bytes`: a member whose first statement is
  /// large has the members before it committed first, so that their commits wait for none of its work.
  void beforeWrite(std::size_t bytes);
  void afterWrite(std::size_t bytes);
  /// For the holder: SQLite has ended its transaction by itself for that reason, which the other members are told.
  void lost(const std::string& why);

private:
  /// Lives on the stack of the thread that asks, and is in the queue until the writer has been handed to it.
  struct Waiter {
    Waiter(bool asksForATransaction, std::size_t bytesToWrite);

    const std::thread::id thread;
    const bool isTransaction;
    const bool isLarge;
    int turnsLetFirst = 0;
    std::condition_variable turn;
  };
  /// The transactions of one commit, and how it ended.
  struct Group {
    bool isDecided = false;
    std::string failure;  // empty when it was committed
  };
  using Queue = std::deque<Waiter*>;
  /// What the group policy decides as a turn ends: the waiter that goes next, or none, and whether the open group is
  /// committed before it goes; or, when the holder has more work of its own waiting, whether it goes on with it.
  struct Step {
    Queue::iterator next;
    bool commitsFirst;
    bool holderGoesOn;
  };

  /// Answers whether the caller holds the writer now; otherwise it is queued, unless the deadline passed.
  bool enter(Waiter& self, std::optional<std::chrono::steady_clock::time_point> deadline = {});
  /// For the holder, as its turn ends.
  void leave();
  /// The group policy, all of it. The caller holds m_mutex.
  Step nextStep(std::optional<std::size_t> holdersMoreWork = {});
  void handTo(Queue::iterator next);

  void run(const char* sql);
  void commitGroup();
  void commitThoseBefore();
  void abandonGroup(const std::string& why);
  void decide(Group& group, const std::string& failure);

  mutable std::mutex m_mutex;  // guards the queue, the holder and the groups' decisions
  std::thread::id m_holder;    // none when the writer is free
  int m_depth = 0;             // of the holder's turns within its outermost one
  Queue m_queue;               // in the order of asking
  std::condition_variable m_decided;

  // The holder's alone, handed over with the writer.
  std::unique_ptr<CSQLiteConnection> m_connection;
  std::shared_ptr<Group> m_group;  // while the SQLite transaction is open
  bool m_isTransactionOpen = false;
  bool m_isMember = false;       // whether its transaction joined a group that another began, in a savepoint
  int m_memberStatements = 0;    // that its transaction has written
  std::size_t m_groupBytes = 0;  // of the values that the group's statements have written
  std::string m_lostBecause;     // why SQLite ended the group by itself, to tell its members
};

}  // namespace database::sqlite
