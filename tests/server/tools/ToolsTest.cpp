/*
 * Exercises the host-facing tools: the platform check of a package, the parsing of a kernel
 * release, the shutdown command, and temporary folders and tree copies on a real disk. The
 * platform tests feed JSON text and compare results or the ends of error messages. The shutdown
 * test passes in a function that records commands instead of running them, so no machine goes
 * down. The file tests work on actual folders and also look for what a refused copy must not leave
 * behind.
 */
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "server/tools/FileSystem.h"
#include "server/tools/OperatingSystem.h"
#include "server/tools/PackageFile.h"
#include "server/tools/SupportedPlatformsChecker.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

namespace fs = boost::filesystem;
using support::messageOf;
using tools::CFileSystem;
using Checker = tools::CSupportedPlatformsChecker;

bool isSupported(const char* json) {
  return Checker::isSupported(shared::CDataContainer(json));
}

TEST(SupportedPlatforms, AreReadInEveryForm) {
  // Version 999.0.0 stands above every real kernel, so the outcome does not depend on the machine
  // that runs the test.
  for (const auto* json : {R"("all")", R"({"linux":"supported"})", R"({"others":"supported"})",
                           R"({"linux":{"from":"2.6.0","to":"2.6.1"}})", R"({"linux":{"to":"999.0.0"}})"})
    EXPECT_TRUE(isSupported(json)) << json;
  // An entry for linux outweighs "others": the first case is refused although the others are
  // supported.
  for (const auto* json : {R"({"linux":"unsupported","others":"supported"})", R"({"others":"unsupported"})",
                           R"({"linux":{"from":"999.0.0"}})", R"({"linux":{"to":"2.6.0"}})"})
    EXPECT_FALSE(isSupported(json)) << json;
  // Malformed nodes throw instead of counting as unsupported. The word "all" is case-sensitive,
  // and a range with neither "from" nor "to" is an error, not an unlimited range.
  for (const auto* json : {R"("ALL")", "[]", "{}", R"({"linux":"yes"})", R"({"linux":{}})", R"({"others":1})"})
    EXPECT_THROW(isSupported(json), shared::exception::CInvalidParameter) << json;
}

TEST(SupportedPlatforms, APackageSaysWhatIsWrongWithItsNode) {
  const auto supports = [](const std::string& node) {
    return tools::CPackageFile::supportsThisPlatform(shared::CDataContainer(R"({"supportedPlatforms": )" + node + "}"));
  };
  // A null node and a missing one both mean that there is no restriction.
  EXPECT_TRUE(supports("null"));
  EXPECT_TRUE(tools::CPackageFile::supportsThisPlatform(shared::CDataContainer("{}")));

  constexpr auto kNotWellFormed = "Error reading package.json : supported platforms node is not well formed";
  constexpr auto kBadOthers =
      R"(Error reading package.json : supported platforms is invalid : invalid value for "others")";
  const std::pair<const char*, const char*> cases[] = {
      {"[]", kNotWellFormed},
      {R"(["all"])", kNotWellFormed},
      {R"([{"linux":"supported"}])", kNotWellFormed},
      {R"({"windows":"supported"})", kNotWellFormed},
      {R"({"others":"yes"})", kBadOthers},
      {R"({"others":{"from":"1.0.0"}})", kBadOthers},
      {R"({"others":["supported"]})", kBadOthers},
  };
  // The init-capture is needed because C++17 does not let a lambda capture a structured binding by
  // name.
  for (const auto& [node, text] : cases)
    EXPECT_THAT(messageOf([&, node = node] { supports(node); }), testing::EndsWith(text)) << node;
}

TEST(SupportedPlatforms, TakeThreeNumbersOfTheKernelRelease) {
  EXPECT_EQ(Checker::getOsVersion("4.19.66-custom+").toString(), "4.19.66");
  // Too few numbers and a part that is no number are told apart: "5.10" fails before parsing,
  // "5.x.1" during it.
  EXPECT_EQ(messageOf([] { Checker::getOsVersion("5.10"); }), "Unable to get OS version");
  EXPECT_EQ(messageOf([] { Checker::getOsVersion("5.x.1"); }), "Unable to parse OS version");
}

TEST(OperatingSystem, ReportsAFailedShutdown) {
  std::vector<std::string> commands;
  const auto failSecond = [&](const std::string& command) {
    commands.push_back(command);
    // On Linux, std::system reports an exit status of 1 as 256, so the stub must hand back the
    // encoded form. The size is read after the push, which makes the second call the failing one.
    return commands.size() == 2 ? 256 : 0;
  };
  EXPECT_TRUE(tools::COperatingSystem::shutdown(true, failSecond));
  EXPECT_FALSE(tools::COperatingSystem::shutdown(false, failSecond));
  EXPECT_THAT(commands, testing::ElementsAre("shutdown --reboot now", "shutdown --poweroff now"));
}

TEST(FileSystem, ATemporaryFolderIsNewAndPrivate) {
  const auto first = CFileSystem::getTemporaryFolder();
  const auto second = CFileSystem::getTemporaryFolder();
  EXPECT_EQ(fs::status(first).permissions(), fs::owner_all);
  // Removing returns true only for a path that existed, so this line proves that two distinct
  // folders were created, and also cleans them up.
  EXPECT_TRUE(fs::remove(first) && fs::remove(second));
}

TEST(FileSystem, CopiesATreeButNeverOverAnother) {
  const support::CTempFolder folder;
  support::writeFile(folder / "from/a/b/file", "content");
  // Opening a pipe for reading blocks until a writer comes, so a copy that treated it as a plain
  // file would hang here. The copy has to succeed in spite of it.
  ASSERT_EQ(::mkfifo((folder / "from/pipe").c_str(), 0600), 0);

  EXPECT_TRUE(CFileSystem::copyDir(folder / "from", folder / "to"));
  EXPECT_EQ(support::readFile(folder / "to/a/b/file"), "content");
  // The target exists by now, so the copy is refused as a whole; the last line checks that "b" was
  // not merged into it. A missing source must not leave an empty target either.
  EXPECT_FALSE(CFileSystem::copyDir(folder / "from/a", folder / "to"));
  EXPECT_FALSE(CFileSystem::copyDir(folder / "missing", folder / "other"));
  EXPECT_FALSE(fs::exists(folder / "to/b") || fs::exists(folder / "other"));
}

TEST(FileSystem, CopiesTheRestAndReportsAFileThatFailed) {
  const support::CTempFolder folder;
  const support::CLogCapture log;
  for (const auto* name : {"from/a", "from/m/n", "from/z"})
    support::writeFile(folder / name, name);
  // The link's target does not exist, so this one entry cannot be read. Its neighbour "n" and the
  // files a level higher must still arrive, while the result turns false and the log names the
  // culprit.
  fs::create_symlink("nowhere", folder / "from/m/broken");

  EXPECT_FALSE(CFileSystem::copyDir(folder / "from", folder / "to"));
  EXPECT_TRUE(fs::exists(folder / "to/a") && fs::exists(folder / "to/m/n") && fs::exists(folder / "to/z"));
  EXPECT_TRUE(log.contains("broken"));
}

}  // namespace
