#include <fcntl.h>
#include <sys/file.h>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "shared/FileDescriptor.h"
#include "shared/communication/QueueLink.h"
#include "shared/communication/QueueScope.h"
#include "support/TempFolder.h"

namespace shared::communication {
namespace {

namespace fs = boost::filesystem;
using testing::ElementsAre;
using testing::StartsWith;

class QueueScope : public testing::Test {
protected:
  QueueScope() {
    fs::create_directory(m_queues / "queues");
    const CQueueScope scope(lockFile(), queueFolder());
    m_word = CQueueScope::namePart();
  }

  fs::path lockFile() const { return m_queues / "queues.lock"; }
  fs::path queueFolder() const { return m_queues / "queues"; }

  void leave(const std::string& name) const { support::writeFile(queueFolder() / name, ""); }

  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(queueFolder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  support::CTempFolder m_queues;
  std::string m_word;
};

TEST_F(QueueScope, RemovesWhatAnEarlierRunOfItsInstallationLeftAndNothingElse) {
  ASSERT_EQ(m_word.size(), 17U);
  for (const std::string& name :
       {"vPlugin." + m_word + "1.plugin_IPC.toPlugin", "vScript." + m_word + "2.script_IPC.toVirelo",
        "vInterpreter." + m_word + "3", std::string("vPlugin.0123456789abcdef.4"), std::string("vPlugin.5"),
        std::string("other")})
    leave(name);

  const CQueueScope scope(lockFile(), queueFolder());
  EXPECT_EQ(scope.removedCount(), 3U);
  EXPECT_THAT(left(), ElementsAre("other", "vPlugin.0123456789abcdef.4", "vPlugin.5"));
  EXPECT_EQ(CQueueScope::namePart(), m_word);
  EXPECT_THAT(CQueueLink(kPluginProtocol).id(), StartsWith("vPlugin." + m_word));
}

TEST_F(QueueScope, LeavesTheQueuesOfARunThatStillHoldsTheLock) {
  const CFileDescriptor running(::open(lockFile().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(running.get(), LOCK_SH), 0);
  leave("vPlugin." + m_word + "1");

  const CQueueScope scope(lockFile(), queueFolder());
  EXPECT_EQ(scope.removedCount(), 0U);
  EXPECT_THAT(left(), ElementsAre("vPlugin." + m_word + "1"));
}

TEST_F(QueueScope, TheWordIsThatOfTheInstallationAndGoesWithTheScope) {
  {
    const CQueueScope same(m_queues / "queues" / ".." / "queues.lock", queueFolder());
    EXPECT_EQ(CQueueScope::namePart(), m_word);
    const CQueueScope other(m_queues / "elsewhere.lock", queueFolder());
    EXPECT_NE(CQueueScope::namePart(), m_word);
  }
  EXPECT_EQ(CQueueScope::namePart(), "");
  EXPECT_THAT(CQueueLink(kPluginProtocol).id(), testing::MatchesRegex("vPlugin\\.[-0-9a-f]{36}"));
}

}  // namespace
}  // namespace shared::communication
