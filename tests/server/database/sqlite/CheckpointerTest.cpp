#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <sqlite3.h>

#include "server/database/DatabaseException.h"
#include "server/database/common/SpaceFloor.h"
#include "server/database/sqlite/Checkpointer.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace database::sqlite {
namespace {

using namespace std::chrono_literals;

/// While it lives, the database files that connections open from then on hold each copy of the WAL at its sync, until
/// it is released: SQLite lets one copy run at a time, so that such a copy keeps every other from running. What it
/// gives those connections outlives it, as they may.
class CHeldCopies {
public:
  CHeldCopies() {
    const std::lock_guard guard(s_mutex);
    s_isHeld = true;
    s_waiting = 0;
    if (!s_real) {
      s_real = sqlite3_vfs_find(nullptr);
      s_vfs = *s_real;
      s_vfs.zName = "held copies";
      s_vfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        const int result = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (result == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && file->pMethods) {
          // The file stays the real one but for its sync, which waits first.
          s_fileMethods = *file->pMethods;
          s_heldMethods = *file->pMethods;
          s_heldMethods.xSync = [](sqlite3_file* held, int syncFlags) {
            wait();
            return s_fileMethods.xSync(held, syncFlags);
          };
          file->pMethods = &s_heldMethods;
        }
        return result;
      };
    }
    sqlite3_vfs_register(&s_vfs, /*makeDflt*/ 1);
  }
  ~CHeldCopies() {
    release();
    sqlite3_vfs_register(s_real, /*makeDflt*/ 1);
    sqlite3_vfs_unregister(&s_vfs);
  }
  CHeldCopies(const CHeldCopies&) = delete;
  CHeldCopies& operator=(const CHeldCopies&) = delete;

  int waiting() const {
    const std::lock_guard guard(s_mutex);
    return s_waiting;
  }
  void release() const {
    {
      const std::lock_guard guard(s_mutex);
      s_isHeld = false;
    }
    s_released.notify_all();
  }

private:
  static void wait() {
    std::unique_lock guard(s_mutex);
    ++s_waiting;
    s_released.wait(guard, [] { return !s_isHeld; });
  }

  static inline sqlite3_vfs* s_real = nullptr;
  static inline sqlite3_vfs s_vfs{};
  static inline sqlite3_io_methods s_fileMethods{};
  static inline sqlite3_io_methods s_heldMethods{};
  static inline std::mutex s_mutex;  // guards what follows
  static inline std::condition_variable s_released;
  static inline int s_waiting = 0;
  static inline bool s_isHeld = false;
};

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
  const CCheckpointer::Settings m_settings = [] {
    CCheckpointer::Settings settings;
    settings.watchPeriod = 50ms;
    return settings;
  }();
  std::mutex m_mutex;  // guards m_turnTimes
  std::vector<std::chrono::steady_clock::time_point> m_turnTimes;
  const std::shared_ptr<CWalToCopy> m_toCopy = std::make_shared<CWalToCopy>();
  CCheckpointer m_checkpointer{m_file.string(), 1s,
                               [this](const auto& work) {
                                 {
                                   const std::lock_guard guard(m_mutex);
                                   m_turnTimes.push_back(std::chrono::steady_clock::now());
                                 }
                                 ++m_turns;
                                 work();
                               },
                               m_settings, m_toCopy};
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
  // The first turns may copy what a look found and then what the commit asked for; the last ones try to cut.
  EXPECT_TRUE(support::eventually([&] { return m_turns > 3; }));
  const std::lock_guard guard(m_mutex);
  EXPECT_GE(m_turnTimes[3] - m_turnTimes[2], m_settings.longKept()) << "not at the next look";
  EXPECT_GT(walSize(), 0U);
}

// Else the WAL grows beyond its bound for as long as the thread's copy lasts.
TEST_F(Checkpointer, LetsTheWriterCopyALongWalItselfAfterTheCopyUnderWay) {
  const CHeldCopies held;
  write(static_cast<int>(m_settings.copyAskedAt() / 4096) + 100);
  EXPECT_TRUE(support::eventually([&] { return held.waiting() > 0; })) << "the thread's copy is under way";
  std::atomic<pid_t> writer{0};
  std::atomic<bool> isWritten{false};
  auto writing = std::async(std::launch::async, [&] {
    writer = gettid();
    for (int commit = 0; commit < 11; ++commit)
      write(1000);
    isWritten = true;
  });
  const auto bound = static_cast<std::uintmax_t>(m_settings.writerCopiesAt());
  EXPECT_TRUE(support::eventually(
      [&] { return isWritten || (writer != 0 && walSize() > bound && support::isAsleep(writer)); }));
  EXPECT_FALSE(isWritten) << "the writer waits for the copy under way";
  held.release();
  writing.get();
  EXPECT_LT(walSize(), bound + 1200 * 4120U) << "it grew by no more than a commit past its bound";
  EXPECT_GT(fileSize(), bound);
}

// A copy reports what it saw when it began, which may be before the commit that the writer has told since.
TEST(WalToCopy, CountsACommitThatACopyBeganBeforeAsStillToCopy) {
  constexpr std::uint64_t kFrame = 4096 + 24;
  CWalToCopy toCopy;
  toCopy.committed(2500, 4096);
  toCopy.copied(0, 0);
  EXPECT_EQ(toCopy.bytes(), 2500 * kFrame);
  toCopy.copied(2500, 1000);
  EXPECT_EQ(toCopy.bytes(), 1500 * kFrame);
  toCopy.copied(2500, 2500);
  EXPECT_EQ(toCopy.bytes(), 0U);
  toCopy.committed(10, 4096);  // the WAL started anew
  EXPECT_EQ(toCopy.bytes(), 10 * kFrame);
}

// The pages that a reader keeps in the WAL may all go to the file once it lets go: a floor of free room counts them as
// taken until they are copied.
TEST_F(Checkpointer, TellsTheFloorWhatTheWalHasYetToCopyIntoTheFile) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const support::CLogCapture log;
  common::CSpaceFloor floor(32 * kMiB, freeBesideTheWal([] { return 40 * kMiB; }, m_toCopy));
  floor.requireRoom();
  const CHeldReader reader(m_file);
  write(2500);
  EXPECT_GE(m_toCopy->bytes(), 2500u * 4096);
  EXPECT_LE(m_toCopy->bytes(), walSize());
  EXPECT_THROW(floor.requireRoom(), CDatabaseException);

  reader.release();
  // Once copied, the WAL is cut, so that the next commit starts it anew: until then, the WAL that it would grow is
  // counted whole.
  EXPECT_TRUE(support::eventually([&] { return m_toCopy->bytes() == 0 && walSize() == 0; }));
  floor.requireRoom();
  write(10);
  EXPECT_GE(m_toCopy->bytes(), 10u * 4096) << "the next commit's frames";
  EXPECT_LT(m_toCopy->bytes(), 2500u * 4096);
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
  write(m_settings.toldAt() / 4096 + 500);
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
