#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <sqlite3.h>

#include "server/database/sqlite/Checkpointer.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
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
  std::uintmax_t walSize() const { return boost::filesystem::file_size(m_file.string() + "-wal"); }

  /// A reader of another process, as it were, whose transaction keeps what it read.
  class CHeldReader {
  public:
    explicit CHeldReader(const boost::filesystem::path& file) : m_connection(file.string()) {
      EXPECT_EQ(sqlite3_exec(m_connection.handle(), "BEGIN; SELECT count(*) FROM Notes", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    void release() const { sqlite3_exec(m_connection.handle(), "COMMIT", nullptr, nullptr, nullptr); }

  private:
    const CSQLiteConnection m_connection;
  };

  const support::CTempFolder m_folder;
  const boost::filesystem::path m_file = m_folder / "virelo.db3";
  const CSQLiteConnection m_writer{m_file.string()};
  std::atomic<int> m_turns{0};
  const support::CLogCapture m_log;
  CCheckpointer m_checkpointer{m_file.string(), 1s,
                               [this](const auto& work) {
                                 ++m_turns;
                                 work();
                               },
                               /*watchPeriod*/ 50ms};
};

TEST_F(Checkpointer, CutsALongWalOnceItIsCopiedThoughNoWriteFollows) {
  write(2500);
  EXPECT_TRUE(support::eventually([&] { return walSize() == 0; }));
  EXPECT_GT(fileSize(), 10'000'000U);
  write(10);
  EXPECT_GT(walSize(), 0U);
}

TEST_F(Checkpointer, WaitsAsLongAgainAfterACutThatAReaderKeptFromHappening) {
  write(2500);
  const CHeldReader reader(m_file);
  EXPECT_TRUE(support::eventually([&] { return m_turns > 1; })) << "the turn that copies, then that which cuts";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(m_turns, 2);
  EXPECT_GT(walSize(), 0U);
}

// As below the floor of free room, where every value is refused and nothing is committed.
TEST_F(Checkpointer, CopiesAndCutsALongWalOnceTheReaderThatKeptItLetsGoThoughNothingIsCommitted) {
  const CHeldReader reader(m_file);
  write(2500);
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(fileSize(), 1'000'000U) << "the reader keeps every page in the WAL";

  reader.release();
  EXPECT_TRUE(support::eventually([&] { return walSize() == 0; }));
  EXPECT_GT(fileSize(), 10'000'000U);
}

TEST_F(Checkpointer, TellsOnceOfAWalThatAReaderKeepsGrowingPastItsMark) {
  const CHeldReader reader(m_file);
  write(CCheckpointer::kWalBytesTold / 4096 + 500);
  const auto told = [&] {
    const auto texts = m_log.texts();
    return std::count_if(texts.begin(), texts.end(), [](const auto& text) {
      return text.find("a reader keeps it from being copied") != std::string::npos;
    });
  };
  EXPECT_TRUE(support::eventually([&] { return told() > 0; }));
  write(10);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(told(), 1);
  EXPECT_THAT(m_log.texts(), testing::Contains(testing::HasSubstr("MiB : a reader keeps it")));
}

}  // namespace
}  // namespace database::sqlite
