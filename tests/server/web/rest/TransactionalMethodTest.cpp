/*
 * Checks that transactionalMethod keeps the rows of a handler only when the request is answered
 * with success. Each call of succeeds sends one request through a dispatcher of its own: the
 * handler inserts a row and then finishes with the given answer or exception. The commit comes
 * after the handler, so it can still turn a success into a failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/web/rest/TransactionalMethod.h"
#include "support/LogCapture.h"
#include "support/database/TestDatabase.h"

namespace web::rest {
namespace {

class TransactionalRoute : public support::COnBothEngines {
protected:
  void SetUp() override {
    // SQLite enforces foreign keys only when a connection asks for it. Without this, row 4 would
    // be committed.
    if (GetParam() == support::kSqlite)
      m_database.execute("PRAGMA foreign_keys = ON");
    // A row with an unknown parent is refused only by the commit.
    m_database.execute(
        "CREATE TABLE Node (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES Node (id) DEFERRABLE INITIALLY "
        "DEFERRED)");
  }

  bool succeeds(const std::string& row, const std::function<Answer()>& finish) {
    const auto handler = [&](const Words&, const std::string&) {
      m_database.execute("INSERT INTO Node VALUES " + row);
      return finish();
    };
    CRestDispatcher dispatcher;
    dispatcher.registerRestMethodHandler("PUT", {}, handler, transactionalMethod(m_database.provider()),
                                         {{}, "unknown"});
    return isSuccess(dispatcher.dispatch("PUT", {}, ""));
  }

  const support::CLogCapture m_log;
};
INSTANTIATE_ON_BOTH_ENGINES(TransactionalRoute);

TEST_P(TransactionalRoute, StoresExactlyWhatItAnswersASuccessFor) {
  EXPECT_FALSE(succeeds("(1, NULL)", [] { return generateError("refused"); }));
  EXPECT_FALSE(succeeds("(2, NULL)", []() -> Answer { throw std::runtime_error("broken"); }));
  EXPECT_FALSE(succeeds("(3, NULL)", []() -> Answer { throw 42; }));
  // The insert passes and the handler reports success, but parent 99 does not exist, so the commit
  // fails and the answer must too.
  EXPECT_FALSE(succeeds("(4, 99)", [] { return generateSuccess(); }));
  EXPECT_TRUE(succeeds("(5, NULL)", [] { return generateSuccess(); }));
  EXPECT_TRUE(succeeds("(6, NULL)", [] { return generateSuccessJson("node", "[]"); }));
  EXPECT_FALSE(succeeds("(7, NULL)", [] { return generateErrorWithoutData("refused"); }));
  // Nobody reads the pieces here: the row is kept because the answer already counts as a success.
  EXPECT_TRUE(succeeds("(8, NULL)", [] {
    return generateSuccessInPieces("[", [](std::string& text) {
      text.push_back(']');
      return false;
    });
  }));
  EXPECT_TRUE(succeeds("(9, NULL)", [] {
    return generateSuccessJson("node", [](std::string& text) {
      text.append("[]");
      return false;
    });
  }));

  EXPECT_THAT(m_database.rows("SELECT id FROM Node ORDER BY id"), testing::ElementsAre("5", "6", "8", "9"));
}

}  // namespace
}  // namespace web::rest
