/*
 * Lays interpreter packages down as folders, sound and broken, then checks which ones the manager
 * lists, which it can use and what it logs about the rest. The "lines" interpreter comes with the
 * fixture, so the tests expect it without installing it. Folders are changed before the manager is
 * asked, and the log is read after, since it is filled by then.
 */
#include "RulesFixture.h"
#include "shared/versioning/Version.h"

namespace automation {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;

class InterpreterManager : public CRulesFixture {};

TEST_F(InterpreterManager, LoadsTheSoundPackagesAndSkipsTheOthers) {
  // Each row is a package.json and the text logged after "Fail to start interpreter badN : ". N is
  // the row's position and some texts repeat it, so moving a row means renumbering them.
  const std::pair<const char*, const char*> bad[] = {
      {"{", "bad0 : Error reading package.json : "},
      {R"({"version": "1.0.0", "author": "me"})", "bad1 : Error reading package.json : data not found : "},
      {R"({"name": "", "version": "1.0.0", "author": "me"})",
       "Error reading package.json : interpreter name can not be empty"},
      {R"({"name": "a", "version": "one", "author": "me"})", "bad3 : Error reading package.json : data not found : "},
      {R"({"name": "a", "version": "1.0.0", "author": ""})",
       "Error reading package.json : interpreter author can not be empty"},
  };
  for (std::size_t index = 0; index < std::size(bad); ++index)
    install("bad" + std::to_string(index), bad[index].first);
  install("dotted.3");
  // The package itself is sound here; the command ends at once with a failure.
  install("crashing", kPackage, "false");
  install("foreign",
          R"({"name": "a", "version": "1.0.0", "author": "me", "supportedPlatforms": {"others": "unsupported"}})");
  // Leaves the folder and its package, but not the file named after the folder.
  fs::remove(install("hollow") / "hollow");
  support::writeFile(m_data.paths()->scriptInterpretersPath() / "looseFile", "");

  EXPECT_THAT(m_interpreters->getLoadedInterpreters(), ElementsAre("lines"));

  for (std::size_t index = 0; index < std::size(bad); ++index)
    EXPECT_TRUE(m_log.contains("Fail to start interpreter bad" + std::to_string(index) + " : " + bad[index].second));
  EXPECT_TRUE(m_log.contains("The interpreter folder 'dotted.3' does not match interpreter type 'dotted'"));
  // An unsupported platform is no error: the package is passed over without a word in the log.
  EXPECT_FALSE(m_log.contains("foreign"));

  const auto process = interpreterProcess();
  EXPECT_EQ(m_interpreters->getLoadedInterpretersInformation().at("lines")->getVersion().toString(), "1.2.3");
  EXPECT_EQ(m_interpreters->getScriptTemplateContent("lines"), "# template");
  // The same process has answered throughout; questions do not start another.
  EXPECT_EQ(interpreterProcess(), process);
}

TEST_F(InterpreterManager, ListsButDoesNotUseAnInterpreterThatIsNotAvailable) {
  // Without its template the interpreter is still loaded, hence listed, but asking for its content
  // throws.
  fs::remove(install("lacking") / "template.txt");

  EXPECT_THAT(m_interpreters->getLoadedInterpreters(), ElementsAre("lacking", "lines"));
  EXPECT_THAT(m_interpreters->getAvailableInterpretersInformation(), ElementsAre(Key("lines")));
  EXPECT_EQ(messageOf([&] { m_interpreters->getScriptTemplateContent("lacking"); }), "Interpreter lacking not found");
}

TEST_F(InterpreterManager, GivesUpOnAnInterpreterThatNeverAnswersAndKillsIt) {
  const auto folder = install("lines", kPackage, "sleep 600");
  Settings settings;
  settings.answerTimeout = settings.interpreterStopTimeout = 50ms;
  // Both timeouts are 50 ms, so the test does not wait out the 600 seconds of sleep.
  restart(settings);

  EXPECT_THAT(m_interpreters->getAvailableInterpretersInformation(), IsEmpty());
  EXPECT_THAT(m_log.texts(), ElementsAre("Unable to get availability of interpreter Lines : Interpreter doesn't answer "
                                         "to available request : No answer from interpreter when sending message 4"));

  // The file can exist before the process number is written in it, so its content is awaited too.
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "lines.pid") && !fs::is_empty(folder / "lines.pid"); }));
  m_interpreters->unloadInterpreter("lines");
  // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but was
  // not waited for still counts, so it must be reaped as well.
  EXPECT_NE(kill(interpreterProcess(), 0), 0);
}

}  // namespace
}  // namespace automation
