/*
 * Runs CTransaction on each engine of the fixture: rows go in through m_database and are read back
 * either by the same thread, which sees its own open transaction, or by a fresh one, which sees
 * what is committed. A transaction that leaves its scope without a commit is undone, and a nested
 * one becomes lasting only with the outermost. The actions given to afterCommit and atEnd write to
 * local vectors, whose order shows when each ran.
 */
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "server/database/DatabaseException.h"
#include "server/database/Transaction.h"
#include "support/database/TestDatabase.h"

namespace database {
namespace {

using testing::ElementsAre;

class Transactions : public support::COnBothEngines {
protected:
  // The name is pasted into the SQL as it is, so it must hold no quote.
  void add(const std::string& name) { m_database.execute("INSERT INTO Page (name) VALUES ('" + name + "')"); }
  std::vector<std::string> names() { return m_database.rows("SELECT name FROM Page ORDER BY name"); }

  /// Only what is committed: reads outside a transaction run beside it.
  std::vector<std::string> namesSeenByAnotherThread() {
    // The async policy is needed: a deferred call would run in get() on the caller's own thread,
    // inside its open transaction.
    return std::async(std::launch::async, [this] { return names(); }).get();
  }

  IDatabaseRequester& m_engine = m_database.engine();
};
INSTANTIATE_ON_BOTH_ENGINES(Transactions);

TEST_P(Transactions, RollBackUnlessCommitted) {
  // Derives from nothing, so only the unwinding of the stack can end the transaction, not a
  // handler of std::exception.
  struct NoStandardException {};
  try {
    CTransaction transaction(m_engine);
    add("lost");
    transaction.afterCommit([] { FAIL() << "announced after a rollback"; });
    throw NoStandardException();
  } catch (const NoStandardException&) {
    // By now the unwinding has destroyed the transaction, so the engine must be free again.
    EXPECT_FALSE(m_engine.transactionIsAlreadyCreated());
  }

  CTransaction transaction(*m_database.provider());
  add("kept");
  transaction.commit();
  EXPECT_THAT(namesSeenByAnotherThread(), ElementsAre("kept"));
}

TEST_P(Transactions, AreSeenWholeByTheirOwnReadsAndNotAtAllByOthersThatNeverWait) {
  add("committed");
  CTransaction transaction(m_engine);
  add("open");
  EXPECT_THAT(names(), ElementsAre("committed", "open"));
  // The commit comes after this read, so a reader that waited for the writer would hang here.
  EXPECT_THAT(namesSeenByAnotherThread(), ElementsAre("committed"));
  transaction.commit();
  EXPECT_THAT(namesSeenByAnotherThread(), ElementsAre("committed", "open"));
}

// A commit announces all that its transaction took to every client at once.
TEST_P(Transactions, TakeAHundredWorksOr64KiBOfTheirCallersWaitingWork) {
  // The work given to the constructor is the first, hence the count from 1; the bound of 1000 only
  // ends the loop if nothing else does.
  const auto taken = [this](std::size_t first, std::size_t each) {
    CTransaction transaction(m_engine, first);
    int works = 1;
    while (works < 1000 && transaction.takes(each))
      ++works;
    transaction.commit();
    return works;
  };
  EXPECT_EQ(taken(10, 10), 100);
  // 65 works make 65,000 bytes, short of 65,536, so a 66th is still taken; with its 66,000 the
  // transaction is full.
  EXPECT_EQ(taken(1000, 1000), 66) << "the one that reaches 64 KiB is the last";
  EXPECT_EQ(taken(64 * 1024, 1), 1) << "a large first is alone";
}

TEST_P(Transactions, RunTheirActionsInOrderAfterTheOutermostCommit) {
  std::vector<std::string> done;
  CTransaction outer(m_engine);
  // The assignment replaces the whole list, so this action must run first; it finds "stored" only
  // if the rows are committed before the actions run.
  outer.afterCommit([&] { done = namesSeenByAnotherThread(); });
  {
    CTransaction inner(m_engine);
    add("stored");
    inner.afterCommit([&] { done.push_back("inner"); });
    inner.commit();
  }
  // The fault must not stop the later actions: "last" is still noted, and commit throws after it.
  outer.afterCommit([] { throw std::logic_error("an observer's fault"); });
  outer.afterCommit([&] { done.push_back("last"); });
  EXPECT_THAT(done, ElementsAre());

  EXPECT_THROW(outer.commit(), std::logic_error);
  EXPECT_THAT(done, ElementsAre("stored", "inner", "last"));
}

TEST_P(Transactions, RunWhatWaitsForTheirEndOnceTheOutermostEndsEitherWay) {
  for (const bool commits : {true, false}) {
    std::vector<std::string> done;
    {
      CTransaction outer(m_engine);
      {
        CTransaction committed(m_engine);
        committed.atEnd([&] { done.push_back("committed"); });
        committed.commit();
      }
      {
        CTransaction rolledBack(m_engine);
        rolledBack.atEnd([&] { done.push_back("rolled back"); });
      }
      // Notes "inside" if the transaction were still open when the action runs.
      outer.atEnd([&] { done.push_back(m_engine.transactionIsAlreadyCreated() ? "inside" : "outer"); });
      outer.afterCommit([&] { done.push_back("announced"); });
      EXPECT_THAT(done, ElementsAre());
      if (commits)
        outer.commit();
    }
    if (commits)
      EXPECT_THAT(done, ElementsAre("committed", "rolled back", "outer", "announced"));
    else
      EXPECT_THAT(done, ElementsAre("committed", "rolled back", "outer"));
  }
}

TEST_P(Transactions, GoOnAfterAnInnerOneHasFailed) {
  CTransaction outer(m_engine);
  add("before");
  {
    CTransaction inner(m_engine);
    add("undone");
    inner.afterCommit([] { FAIL() << "announced after a rollback"; });
    // PostgreSQL refuses every further statement of a transaction after an error, so "after" can
    // be stored only because the end of the inner one goes back to its start.
    EXPECT_THROW(m_database.execute("INSERT INTO Page (name) VALUES (NULL)"), CDatabaseException);
  }
  add("after");
  outer.commit();

  EXPECT_THAT(names(), ElementsAre("after", "before"));
}

TEST_P(Transactions, UndoWhatAnInnerOneHasCommitted) {
  {
    // Declared first, so destroyed last: the inner commit is already done when the outer one rolls
    // back.
    const CTransaction outer(m_engine);
    CTransaction inner(m_engine);
    add("undone");
    inner.afterCommit([] { FAIL() << "announced after a rollback"; });
    inner.commit();
  }
  EXPECT_THAT(names(), ElementsAre());
}

TEST_P(Transactions, BelongToTheirThread) {
  std::promise<void> hasAsked;
  // Outlives the block, as the insert of "other" may have to wait for the transaction to end; a
  // join inside could then wait for ever.
  std::thread other;
  {
    const CTransaction transaction(m_engine);
    add("undone");
    other = std::thread([&] {
      EXPECT_FALSE(m_engine.transactionIsAlreadyCreated());
      // This thread has no transaction, so its commit must leave the other's open; otherwise
      // "undone" would stay.
      m_engine.transactionCommit();
      hasAsked.set_value();
      add("other");
    });
    hasAsked.get_future().wait();
  }
  other.join();
  EXPECT_THAT(names(), ElementsAre("other"));
}

TEST_P(Transactions, LoseNothingOfOtherThreadsWhenTheyRollBack) {
  constexpr int kRounds = 100;
  const auto repeat = [](auto step) {
    return std::async(std::launch::async, [step] {
      for (int round = 0; round < kRounds; ++round)
        step();
    });
  };
  std::future<void> threads[] = {repeat([this] { add("alone"); }), repeat([this] {
                                   CTransaction transaction(m_engine);
                                   add("committed");
                                   transaction.commit();
                                 }),
                                 repeat([this] {
                                   const CTransaction transaction(m_engine);
                                   add("undone");
                                   // Invites the other threads to write while this transaction is
                                   // open, when its rollback could take their rows along.
                                   std::this_thread::yield();
                                 })};
  for (auto& thread : threads)
    thread.get();

  EXPECT_THAT(m_database.rows("SELECT name, COUNT(*) FROM Page GROUP BY name ORDER BY name"),
              ElementsAre("alone|100", "committed|100"));
}

}  // namespace
}  // namespace database
