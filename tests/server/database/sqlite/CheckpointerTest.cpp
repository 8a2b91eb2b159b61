#include <atomic>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/database/sqlite/Checkpointer.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace database::sqlite {
namespace {

using namespace std::chrono_literals;

TEST(Checkpointer, TakesNoTurnOfTheWritersOnceItsCopyHasReachedTheEndOfTheLog) {
  const support::CTempFolder folder;
  const auto file = folder / "virelo.db3";
  const CSQLiteConnection writer(file.string());
  ASSERT_EQ(sqlite3_exec(writer.handle(), "PRAGMA journal_mode = WAL; CREATE TABLE Notes (text BLOB)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  std::atomic<int> turns{0};
  {
    CCheckpointer checkpointer(file.string(), 1s, [&turns](const auto& work) {
      ++turns;
      work();
    });
    checkpointer.watch(writer.handle());
    // About 1,200 pages in one commit, after which the writer pauses.
    ASSERT_EQ(sqlite3_exec(writer.handle(),
                           "WITH RECURSIVE row(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM row WHERE n < 1200) "
                           "INSERT INTO Notes SELECT randomblob(4000) FROM row",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_TRUE(support::eventually([&] { return boost::filesystem::file_size(file) > 4'000'000; }));
  }
  EXPECT_EQ(turns, 0);
}

}  // namespace
}  // namespace database::sqlite
