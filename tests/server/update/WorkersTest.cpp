/*
 * Runs the package and server update workers from download to end result, with zip files published
 * on a local HTTP server and an installation on disk. The progress callback gathers the steps in
 * "story" and the last error in "failure", and the stubs for stopping, starting and refreshing
 * write into the same story, so one list shows the order of everything. After a failure the tests
 * compare the whole folder tree with the state before, and check that the temporary folder is
 * empty.
 */
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "server/task/ZipWriter.h"
#include "server/update/worker/PackageWorkers.h"
#include "server/update/worker/ServerUpdate.h"
#include "shared/Text.h"
#include "shared/encryption/Md5.h"
#include "support/HttpServer.h"
#include "support/server/Installation.h"

namespace fs = boost::filesystem;

namespace update::worker {
namespace {

using support::readTree;
using support::Tree;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

void writeTree(const fs::path& folder, const Tree& tree) {
  for (const auto& [name, content] : tree)
    support::writeFile(folder / name, content);
}

class Workers : public testing::Test {
protected:
  // Zips the files, serves the archive's bytes and returns its url with the matching hash. The
  // archive lies in the installation's folder, outside the package folder that the tests compare.
  // A second call replaces the package at the same url, so only the latest download can be used.
  Download publish(const Tree& files) {
    const support::CTempFolder content;
    writeTree(content.path(), files);
    const auto archive = installation.folder() / "package.zip";
    task::writeZip(content.path(), archive, [](int, int) {});
    site.serve("/package.zip", {support::readFile(archive)});
    return {site.url("/package.zip"), shared::encryption::computeFileMd5(archive.string())};
  }

  const support::CInstallation installation;
  support::CHttpServer site;
  const support::CSystemTempFolder temp;
  std::vector<std::string> story;
  std::string failure;

  const task::ITask::TaskProgressFunc progress = [this](bool running, std::optional<float> progression,
                                                        const std::string& key, const std::string& exception,
                                                        const shared::CDataContainer& data) {
    // A report that is no longer running is taken as a failure, so its key never enters the story.
    // Reports that carry "progress" data are left out, which keeps the story to the fixed steps.
    // The others must have a progression, since it is dereferenced unchecked.
    if (!running)
      failure = key + ": " + exception;
    else if (!data.exists("progress"))
      story.push_back(shared::concat(*progression, " ", key));
  };
};

class PackageUpdate : public Workers {
protected:
  PackageUpdate() {
    kind.name = "tool";
    kind.folder = installation.folder() / "tools";
    kind.isProgram = true;
    // Does nothing by default; a test replaces it to interfere with the staged package before it
    // is put in place.
    kind.prepare = [](const fs::path&) {};
    kind.refreshList = [this] { story.emplace_back("refresh"); };
    // The version is read from disk at the moment of the call, so "stop old" or "start new" tells
    // which version was in place then.
    kind.stopUsers = [this](const std::string& name) { story.push_back("stop " + versionOf(name)); };
    kind.startUsers = [this](const std::string& name) {
      // Throws before anything is added to the story, so "start broken" never appears there.
      if (versionOf(name) == "broken")
        throw std::runtime_error("does not start");
      story.push_back("start " + versionOf(name));
    };
    writeTree(kind.folder, installed);
  }

  std::string versionOf(const std::string& name) const { return support::readFile(kind.folder / name / "run"); }

  // The type in package.json has to match the name of the package being updated. The content
  // differs from the installed one in each way that counts: "run" is replaced, "lib/added" is new
  // and "lib/kept" is missing.
  Download publishAs(const std::string& type, const std::string& version = "new") {
    return publish({{"package.json", R"({"type":")" + type + R"("})"}, {"run", version}, {"lib/added", "new"}});
  }

  // Checks that an update failed with the expected text and was undone. The story has to end with
  // "start old": the users run again, and on the old version. The tree comparison takes in the
  // neighbour "drill", which must stay untouched.
  void expectFailure(const Download& download, const std::string& expected) {
    SCOPED_TRACE(expected);
    story.clear();
    updatePackage(progress, kind, "saw", download);

    EXPECT_THAT(failure, HasSubstr(expected));
    EXPECT_EQ(story.back(), "start old");
    EXPECT_EQ(readTree(kind.folder), installed);
    EXPECT_THAT(readTree(temp.path()), IsEmpty());
  }

  const Tree installed{{"saw/package.json", "{}"}, {"saw/run", "old"}, {"saw/lib/kept", "old"}, {"drill/run", "other"}};
  PackageKind kind;
};

TEST_F(PackageUpdate, MergesTheVersionsWhileTheUsersAreStopped) {
  fs::permissions(kind.folder / "saw" / "run", fs::owner_all);
  // A relative link to the program. After the update it must read "new", whereas a link copied as
  // a plain file would still hold "old".
  fs::create_symlink("run", kind.folder / "saw" / "link");

  updatePackage(progress, kind, "saw", publishAs("saw"));

  // The users are stopped twice: once before the swap, when "old" is in place, and once after it,
  // when "new" is. The list is refreshed before they start again.
  EXPECT_THAT(story, ElementsAre("0 tool.update", "0 tool.download", "stop old", "50 tool.deploy", "stop new",
                                 "90 tool.finalize", "refresh", "95 tool.finalize", "start new", "100 tool.success"));
  // The result is a merge: files of the package win, and "lib/kept", which the package lacks,
  // survives from the old version.
  EXPECT_EQ(readTree(kind.folder), (Tree{{"saw/package.json", R"({"type":"saw"})"},
                                         {"saw/run", "new"},
                                         {"saw/link", "new"},
                                         {"saw/lib/added", "new"},
                                         {"saw/lib/kept", "old"},
                                         {"drill/run", "other"}}));
  EXPECT_EQ(fs::status(kind.folder / "saw" / "run").permissions(), fs::owner_all);
  EXPECT_THAT(readTree(temp.path()), IsEmpty());
}

TEST_F(PackageUpdate, ABadPackageChangesNothing) {
  // Refused in turn are the type of another package, a type that is not a plain name, a missing
  // type and a missing package.json.
  expectFailure(publishAs("drill"), "tool.deployFailed: The package is of type drill, not saw");
  expectFailure(publishAs("../saw"), "tool.deployFailed: Invalid parameter ../saw");
  expectFailure(publish({{"package.json", "{}"}}), "tool.deployFailed: Invalid parameter type");
  expectFailure(publish({{"run", "new"}}), "package.json");
}

TEST_F(PackageUpdate, AVersionThatDoesNotStartIsTakenOutAgain) {
  expectFailure(publishAs("saw", "broken"), "tool.deployFailed: does not start");
  // The new version was already in place when its start failed, so it is stopped, the list is
  // refreshed after the old files return, and then the old users start. Printing the vector as
  // text lets a single substring check three neighbouring entries.
  EXPECT_THAT(testing::PrintToString(story), HasSubstr(R"("95 tool.finalize", "stop broken", "refresh")"));
}

TEST_F(PackageUpdate, AFailedSwapPutsTheOldVersionBack) {
  // With the staged folder gone, the rename that should put it in place fails, and the old version
  // has to come back. The expected text is the start of Boost's own message.
  kind.prepare = [](const fs::path& staged) { fs::remove_all(staged); };
  expectFailure(publishAs("saw"), "tool.deployFailed: boost::filesystem::rename");
}

TEST_F(PackageUpdate, UsersThatStoppedAreStartedAgainWhenOthersWillNotStop) {
  // Some users may have stopped before one refuses, so a start must follow even though no file was
  // changed. Stopping still counts as part of the download step, hence the key.
  kind.stopUsers = [](const std::string&) { throw std::runtime_error("stuck"); };
  expectFailure(publishAs("saw"), "tool.downloadFailed: stuck");
}

TEST_F(PackageUpdate, AFailedInstallationLeavesNoFolder) {
  kind.refreshList = [] { throw std::runtime_error("no list"); };

  // No name is passed here: it comes from the package's type, "plane". The list is refreshed after
  // the files are in place, so the failure must remove the new folder again.
  installPackage(progress, kind, publishAs("plane"));

  EXPECT_EQ(failure, "tool.deployFailed: no list");
  EXPECT_EQ(readTree(kind.folder), installed);
}

TEST_F(Workers, AServerUpdateFailsUnlessItsScriptKeepsRunning) {
  const auto commandToRun = [](const std::string& command) {
    return R"({"virelo":{"information":{"commandToRun":")" + command + R"("}}})";
  };
  const auto description = commandToRun("update.sh");
  // The command must name a regular file inside the package: /bin/true exists on the host and
  // "scripts" is a folder, yet both are refused. A script that ends early is a failure even with
  // exit status 0, since it is expected to keep running. The package without files already fails
  // on extraction.
  const std::pair<Tree, std::string> cases[] = {
      {{{"package.json", commandToRun("../package.zip")}, {"update.sh", ""}},
       "virelo.deployFailed: The update command ../package.zip is not a file of the package"},
      {{{"package.json", commandToRun("/bin/true")}}, "virelo.deployFailed: The update command /bin/true is not"},
      {{{"package.json", commandToRun("scripts")}, {"scripts/update.sh", ""}},
       "virelo.deployFailed: The update command scripts is not"},
      {{{"package.json", commandToRun("")}}, "virelo.deployFailed: The update command  is not"},
      {{{"package.json", description}, {"update.sh", "exit 0"}},
       "virelo.deployFailed: The update command script terminated prematurely"},
      {{{"package.json", description}}, "virelo.deployFailed: The update command update.sh is not"},
      {{{"package.json", "{}"}}, "virelo.deployFailed: Invalid parameter virelo.information.commandToRun"},
      {{}, "virelo.extractFailed: "},
  };
  Settings settings;
  // A minute gives "exit 0" ample time to end within the probation. It is an upper bound, as the
  // worker can report the early end at once.
  settings.scriptProbation = std::chrono::minutes(1);
  for (const auto& [files, expected] : cases) {
    serverUpdate(progress, publish(files), settings);
    EXPECT_THAT(failure, HasSubstr(expected));
    EXPECT_THAT(readTree(temp.path()), IsEmpty());
  }
}

}  // namespace
}  // namespace update::worker
