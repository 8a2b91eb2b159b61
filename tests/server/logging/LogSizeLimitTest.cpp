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

TEST_F(LogSizeLimit, RemovesOrEmptiesTheLeastRecentlyWrittenFilesFirst) {
  write("virelo.log", 300, 0);
  write("virelo.log.20261228000000.gz", 400, 24);
  write("virelo.log.20261227000000.gz", 400, 48);
  write("virelo.log.20261226000000.gz", 0, 72);
  write("plugins/3/plugin.log", 100, 60);
  write("plugins/4/plugin.log", 200, 1);
  for (const auto* other : {"virelo.db3", ".log", "notes.log.txt", "a.log.1x", "log"})
    write(other, 1000, 100);  // the folder may be shared

  EXPECT_TRUE(keepLogsUnder(m_logs.path(), 1400).empty());
  EXPECT_THAT(keepLogsUnder(m_logs.path(), 1000),
              ElementsAre(m_logs / "plugins/3/plugin.log", m_logs / "virelo.log.20261227000000.gz"));
  EXPECT_EQ(sizes(), (support::Tree{{"virelo.log", "300"},
                                    {"virelo.log.20261228000000.gz", "400"},
                                    {"virelo.log.20261226000000.gz", "0"},
                                    {"plugins/3/plugin.log", "0"},
                                    {"plugins/4/plugin.log", "200"},
                                    {"virelo.db3", "1000"},
                                    {".log", "1000"},
                                    {"notes.log.txt", "1000"},
                                    {"a.log.1x", "1000"},
                                    {"log", "1000"}}));

  EXPECT_THAT(keepLogsUnder(m_logs.path(), 0), ElementsAre(m_logs / "virelo.log.20261228000000.gz",
                                                           m_logs / "plugins/4/plugin.log", m_logs / "virelo.log"));
  EXPECT_EQ(sizes(), (support::Tree{{"virelo.log", "0"},
                                    {"virelo.log.20261226000000.gz", "0"},
                                    {"plugins/3/plugin.log", "0"},
                                    {"plugins/4/plugin.log", "0"},
                                    {"virelo.db3", "1000"},
                                    {".log", "1000"},
                                    {"notes.log.txt", "1000"},
                                    {"a.log.1x", "1000"},
                                    {"log", "1000"}}));
  EXPECT_TRUE(keepLogsUnder(m_logs / "missing", 0).empty());
}

TEST_F(LogSizeLimit, KeepsTheFolderUnderTheLimitWhileItLives) {
  write("virelo.log.20261228000000.gz", 600, 24);
  const CLogSizeLimit limit(m_logs.path(), 500, 10ms);
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(m_logs / "virelo.log.20261228000000.gz"); }));

  write("virelo.log.20261229000000.gz", 600, 1);
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(m_logs / "virelo.log.20261229000000.gz"); }));
}

}  // namespace
}  // namespace logging
