/*
 * Fills a temporary folder with log files of chosen size and age and checks what the size limit
 * takes away. The limit is split evenly between the logs, a log being a file in use together with
 * its rotated files. Two tests call keepLogsUnder() directly; the others let a CLogSizeLimit check
 * in the background, which also sets the room for the lines of child processes.
 */
#include <ctime>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "server/logging/LogSizeLimit.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace logging {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
namespace fs = boost::filesystem;

class LogSizeLimit : public testing::Test {
protected:
  /// Written so many hours ago.
  void write(const std::string& name, std::size_t size, int hoursAgo) const {
    support::writeFile(m_logs / name, std::string(size, 'x'));
    // Has to follow the write, which sets the time to the present.
    fs::last_write_time(m_logs / name, m_now - hoursAgo * 3600);
  }

  support::Tree sizes() const {
    support::Tree tree = support::readTree(m_logs.path());
    for (auto& [name, content] : tree)
      content = std::to_string(content.size());
    return tree;
  }

  const support::CTempFolder m_logs;
  const std::time_t m_now = std::time(nullptr);
};

TEST_F(LogSizeLimit, CutsEachLogBackToItsShareTheOldestRotatedFilesFirstAndLeavesTheOthers) {
  write("virelo.log", 300, 0);
  write("virelo.log.20261228000000.gz", 400, 24);
  write("virelo.log.20261227000000.gz", 400, 48);
  write("virelo.log.20261226000000.gz", 0, 72);
  write("plugins/3/plugin.log", 100, 60);
  write("plugins/4/plugin.log", 200, 1);
  write("plugins/5/plugin.log.20261201000000", 50, 500);
  for (const auto* other : {"virelo.db3", ".log", "notes.log.txt", "a.log.1x", "log"})
    write(other, 1000, 100);  // the folder may be shared

  // Four logs share the limit, so each may hold 4400 / 4 = 1100 bytes, exactly what the server's
  // log has: 300 + 400 + 400 + 0. Reaching the share is allowed.
  EXPECT_TRUE(keepLogsUnder(m_logs.path(), 4400).changed.empty());
  // The server's log falls from 1100 to 700 and then to 300 bytes as the two rotated files of 400
  // go. The empty one is older still but stays, as it would free nothing.
  const auto cut = keepLogsUnder(m_logs.path(), 2000);
  EXPECT_EQ(cut.share, 500U);
  EXPECT_THAT(cut.changed,
              ElementsAre(m_logs / "virelo.log.20261227000000.gz", m_logs / "virelo.log.20261228000000.gz"));
  EXPECT_EQ(sizes(), (support::Tree{{"virelo.log", "300"},
                                    {"virelo.log.20261226000000.gz", "0"},
                                    {"plugins/3/plugin.log", "100"},
                                    {"plugins/4/plugin.log", "200"},
                                    {"plugins/5/plugin.log.20261201000000", "50"},
                                    {"virelo.db3", "1000"},
                                    {".log", "1000"},
                                    {"notes.log.txt", "1000"},
                                    {"a.log.1x", "1000"},
                                    {"log", "1000"}}));

  // With a share of 100 the files in use are cut too: those of 200 and 300 bytes come down to 0,
  // while the one of exactly 100 stays.
  const auto emptied = keepLogsUnder(m_logs.path(), 400);
  EXPECT_THAT(emptied.changed, ElementsAre(m_logs / "plugins/4/plugin.log", m_logs / "virelo.log"));
  // Sizes are listed under the name of the file in use, even for plugin 5, which has only a
  // rotated file.
  EXPECT_EQ(emptied.sizes, (std::map<fs::path, std::uintmax_t>{{m_logs / "plugins/3/plugin.log", 100},
                                                               {m_logs / "plugins/4/plugin.log", 0},
                                                               {m_logs / "plugins/5/plugin.log", 50},
                                                               {m_logs / "virelo.log", 0}}));
  EXPECT_TRUE(keepLogsUnder(m_logs / "missing", 0).changed.empty());
}

TEST_F(LogSizeLimit, TheRoomyLogLosesItsRotatedFilesPastThreeQuartersOfItsShareButKeepsItsFileInUse) {
  write("virelo.log", 100, 0);
  write("virelo.log.20261228000000.gz", 700, 24);
  write("plugins/3/plugin.log", 100, 0);

  EXPECT_TRUE(keepLogsUnder(m_logs.path(), 2000).changed.empty());
  // The share is 2000 / 2 = 1000. As the roomy log, the server's log loses rotated files past 750,
  // and it holds 100 + 700 = 800.
  EXPECT_THAT(keepLogsUnder(m_logs.path(), 2000, m_logs / "virelo.log").changed,
              ElementsAre(m_logs / "virelo.log.20261228000000.gz"));
  write("virelo.log", 800, 0);
  EXPECT_TRUE(keepLogsUnder(m_logs.path(), 2000, m_logs / "virelo.log").changed.empty());
}

TEST_F(LogSizeLimit, KeepsTheFolderUnderTheLimitWhileItLives) {
  write("virelo.log.20261228000000.gz", 600, 24);
  const CLogSizeLimit limit(m_logs.path(), 500, 10ms);
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(m_logs / "virelo.log.20261228000000.gz"); }));

  // Written after the first removal, so only a repeated check can take it away.
  write("virelo.log.20261229000000.gz", 600, 1);
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(m_logs / "virelo.log.20261229000000.gz"); }));
}

TEST_F(LogSizeLimit, LeavesTheChildrenThreeQuartersOfWhatTheServersLogHasLeftOfItsShare) {
  write("virelo.log", 100, 0);
  write("plugins/3/plugin.log", 100, 0);
  auto& room = CChildLinesRoom::instance();
  {
    const CLogSizeLimit limit(m_logs.path(), 2000, std::chrono::hours(1));
    // The room becomes 650: three quarters of the share of 1000 are 750, and the server's log
    // already holds 100. A refused take() uses up nothing, so the whole 650 are still there for
    // the next line.
    EXPECT_TRUE(support::eventually([&] { return !room.take(651); }));  // until the first check
    EXPECT_TRUE(room.take(650));
    EXPECT_FALSE(room.take(1));
  }
  // The room is shared by the whole process, so later tests would otherwise find it used up.
  room.set(std::numeric_limits<std::uintmax_t>::max());
}

}  // namespace
}  // namespace logging
