#include <atomic>
#include <string>
#include <thread>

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

class Checkpointer : public testing::Test {
protected:
  Checkpointer() {
    sqlite3_busy_timeout(m_writer.handle(), 5000);  // the turns given here keep no writer out
    EXPECT_EQ(sqlite3_exec(m_writer.handle(), "PRAGMA journal_mode = WAL; CREATE TABLE Notes (text BLOB)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    m_checkpointer.watch(m_writer.handle());
  }

  /// Rows of about a page each, in one commit, after which the writer pauses.
  void write(int pages) {
    const auto sql = "WITH RECURSIVE row(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM row WHERE n < " +
                     std::to_string(pages) + ") INSERT INTO Notes SELECT randomblob(4000) FROM row";
    EXPECT_EQ(sqlite3_exec(m_writer.handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  std::uintmax_t fileSize() const { return boost::filesystem::file_size(m_file); }
  std::uintmax_t logSize() const { return boost::filesystem::file_size(m_file.string() + "-wal"); }

  const support::CTempFolder m_folder;
  const boost::filesystem::path m_file = m_folder / "virelo.db3";
  const CSQLiteConnection m_writer{m_file.string()};
  std::atomic<int> m_turns{0};
  CCheckpointer m_checkpointer{m_file.string(), 1s, [this](const auto& work) {
                                 ++m_turns;
                                 work();
                               }};
};

TEST_F(Checkpointer, CutsALongLogOnceItIsCopiedThoughNoWriteFollows) {
  write(2500);
  EXPECT_TRUE(support::eventually([&] { return logSize() == 0; }));
  EXPECT_GT(fileSize(), 10'000'000U);
  write(10);
  EXPECT_GT(logSize(), 0U);
}

TEST_F(Checkpointer, WaitsAsLongAgainAfterACutThatAReaderKeptFromHappening) {
  write(2500);
  const CSQLiteConnection reader(m_file.string());
  EXPECT_EQ(sqlite3_exec(reader.handle(), "BEGIN; SELECT count(*) FROM Notes", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(support::eventually([&] { return m_turns > 1; })) << "the turn that copies, then that which cuts";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(m_turns, 2);
  EXPECT_GT(logSize(), 0U);
}

}  // namespace
}  // namespace database::sqlite
