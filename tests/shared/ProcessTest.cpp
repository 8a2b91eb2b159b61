/*
 * Runs real child processes through CProcess and checks what reaches its observer and its logger,
 * then covers the stop handler and the log channels of a module. The fixture hands one witness to
 * the child in both roles; tests wait for the witness's end before they read the lines that it
 * gathered. Where no end is reported or a grandchild is concerned, tests poll /proc or a file that
 * the script writes its id to. The stop handler and log tests act on state of the whole test
 * process, such as signal handling and the logger's channel.
 */
#include <fcntl.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include <Poco/Logger.h>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "shared/FileDescriptor.h"
#include "shared/Log.h"
#include "shared/process/ApplicationStopHandler.h"
#include "shared/process/CoutCerrConsoleLogChannel.h"
#include "shared/process/NativeExecutableCommandLine.h"
#include "shared/process/Process.h"
#include "shared/process/SoftwareStop.h"
#include "shared/process/VireloSubModuleLogConfiguration.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace shared::process {
namespace {

using support::eventually;
using testing::ElementsAre;
using Lines = std::vector<std::string>;

/// The lines may be read once the end is known.
struct Witness : IProcessObserver, IExternalProcessLogger {
  void onStart() override {
    hasStarted = true;
    noteThreadName();
  }
  // The text, the thread name and the callback come before the promise, so a test released by the
  // end finds them done. A promise takes one value only, so a witness can serve just one child.
  void onFinish(int returnCode, const std::string& text) override {
    errorText = text;
    noteThreadName();
    if (atFinish)
      atFinish();
    finished.set_value(returnCode);
  }
  void init() override { CLog::setThreadName("child"); }
  void purgeLogFile() override {}
  void information(const std::string& line) override { output.push_back(line); }
  void error(const std::string& line) override {
    errors.push_back(line);
    noteThreadName();
  }
  // Locked because calls may come from several threads. The vectors of lines have no lock and rely
  // on being read after the end.
  void noteThreadName() {
    const std::lock_guard lock(threadNamesMutex);
    threadNames.insert(CLog::getCurrentThreadName());
  }

  bool hasStarted = false;
  std::mutex threadNamesMutex;
  std::set<std::string> threadNames;  // of the observer's calls and the error lines
  Lines output;
  Lines errors;
  std::string errorText;
  std::function<void()> atFinish;
  std::promise<int> finished;
  // Must stay below the promise: members are initialised in the order of their declaration, and
  // this one takes its future from it.
  std::shared_future<int> end = finished.get_future();
};

class Process : public testing::Test {
protected:
  // The new child is built before the assignment destroys the old one, so for a moment both may
  // exist.
  void start(const std::string& program, const std::string& folder, const Lines& arguments) {
    child = std::make_unique<CProcess>(boost::make_shared<CNativeExecutableCommandLine>(program, folder, arguments),
                                       witness, witness);
  }

  // Takes a fresh witness, since the old one's promise may be spent, and blocks until onFinish has
  // delivered the return code.
  int run(const std::string& script, const std::string& folder = {}) {
    witness = boost::make_shared<Witness>();
    start("sh", folder, {"-c", script});
    return witness->end.get();
  }

  // Declared before the child and so destroyed after it.
  boost::shared_ptr<Witness> witness = boost::make_shared<Witness>();
  std::unique_ptr<CProcess> child;
};

TEST_F(Process, ReportsOutputAndExitStatus) {
  EXPECT_EQ(run("pwd; echo; echo x >&2; echo y >&2; printf abc; exit 3", "/"), 3);

  EXPECT_TRUE(witness->hasStarted);
  // The start mark comes first, an empty line is kept, and the last line counts though no line
  // break ends it.
  EXPECT_THAT(witness->output, ElementsAre("#### START ####", "/", "", "abc"));
  EXPECT_THAT(witness->errors, ElementsAre("x", "y"));
  // The error text joins the lines without a separator.
  EXPECT_EQ(witness->errorText, "xy");
  // Killing a child that has already ended must leave its return code alone.
  child->kill();
  EXPECT_EQ(child->getReturnCode(), 3);
  EXPECT_THAT(witness->threadNames, ElementsAre("child"));  // what is logged there says whose it is
}

TEST_F(Process, AProgramThatCannotRunEndsWith72) {
  start("/no/such/program", "", {});
  EXPECT_EQ(witness->end.get(), 72);
  // A working folder that cannot be entered gives the same code as a missing program, and also
  // through onFinish.
  EXPECT_EQ(run("true", "/no/such/folder"), 72);
}

TEST_F(Process, ASignalIsACrashUnlessWeKilledTheChild) {
  start("sleep", "", {"600"});
  auto otherKill = std::async(std::launch::async, [&] { child->kill(); });
  child->kill();
  // A zero wait only looks: kill may return only after onFinish has run, even if the kill of the
  // other thread came first.
  ASSERT_EQ(witness->end.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(witness->end.get(), 0);
  EXPECT_EQ(witness->errorText, "");
  // The other thread uses the child by reference, so it must be done before the next run replaces
  // it.
  otherKill.get();

  // The shell kills itself here, without a call of kill, so the signal is reported: 128 + 9 = 137.
  EXPECT_EQ(run("kill -KILL $$"), 128 + SIGKILL);
  EXPECT_EQ(witness->errorText, "Ended by signal SIGKILL (Killed)");
  EXPECT_EQ(child->getError(), "Ended by signal SIGKILL (Killed)");
  // What the child wrote to stderr precedes the signal in the text, and the code is 128 + 11 =
  // 139.
  EXPECT_EQ(run("echo out of memory >&2; kill -SEGV $$"), 128 + SIGSEGV);
  EXPECT_EQ(witness->errorText, "out of memory, then ended by signal SIGSEGV (Segmentation fault)");
}

TEST_F(Process, InheritsNeitherDescriptorsNorBlockedSignals) {
  // F_DUPFD gives the lowest free descriptor from 100 up, without the close-on-exec flag, so a
  // plain fork and exec would pass it on. The shell looks in its own /proc folder, and test
  // returns 1 if the entry is missing.
  const CFileDescriptor inheritable(::fcntl(STDERR_FILENO, F_DUPFD, 100));
  EXPECT_EQ(run("test -e /proc/$$/fd/" + std::to_string(inheritable.get())), 1);

  // A signal mask belongs to a thread and is inherited through fork and exec. Blocking in a thread
  // of its own leaves the test's thread unchanged.
  std::thread([this] {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    witness = boost::make_shared<Witness>();
    // grep reads its own status and returns 0 only if the mask of blocked signals is all zeros.
    start("grep", "", {"-E", "^SigBlk:\\s*0+$", "/proc/self/status"});
  }).join();
  EXPECT_EQ(witness->end.get(), 0);
}

TEST_F(Process, KeepsOnlyTheEndOfAFlood) {
  // The x's have no line break, so with the final word they form one line of 300003 characters.
  run("head -c 300000 /dev/zero | tr '\\0' x >&2; echo end >&2");

  EXPECT_EQ(witness->errors.front().size(), 1023U);
  // The long line arrives in pieces: 293 full ones of 1023 make 299739, and the remaining 264
  // characters are one more, 294 in all.
  EXPECT_EQ(witness->errors.size(), 300003U / 1023 + 1);
  // The error text is bounded to its last 65536 characters: 65533 x's and the three of the last
  // word.
  EXPECT_EQ(witness->errorText, std::string(64 * 1024 - 3, 'x') + "end");
}

/// Also once only a zombie is left, which nobody may reap here.
bool hasEnded(pid_t process) {
  // A line looks like "12 (sleep) S 1 ...". The name may itself hold parentheses, so the state is
  // sought two places after the last one. Without a file the text is empty, which must be tested
  // first, as substr would throw.
  std::ifstream status("/proc/" + std::to_string(process) + "/stat");
  std::string text;
  std::getline(status, text);
  return text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
}

TEST_F(Process, EndsThoughAGrandchildHoldsItsOutputAndTakesItsGroupAlong) {
  // The background sleep keeps the shell's stdout open for ten minutes, so the end must not wait
  // for that pipe to close. The id is the line after the start mark.
  EXPECT_EQ(run("sleep 600 & echo $!"), 0);
  EXPECT_TRUE(eventually([&] { return hasEnded(std::stoi(witness->output.at(1))); }));

  support::CTempFolder folder;
  const auto idFile = folder / "id";
  // The file exists but is empty at first, so any content means that the shell has started its
  // sleep and noted the id.
  support::writeFile(idFile, "");
  // The shell's wait keeps it running, so that kill meets a live child with a live grandchild.
  start("sh", folder.path().string(), {"-c", "sleep 600 & echo $! > id; wait"});
  ASSERT_TRUE(eventually([&] { return !support::readFile(idFile).empty(); }));
  child->kill();
  EXPECT_TRUE(eventually([&] { return hasEnded(std::stoi(support::readFile(idFile))); }));
}

TEST_F(Process, MayBeDestroyedByItsObserver) {
  std::promise<void> constructed;
  witness->atFinish = [&] {
    // The program may end before start has assigned the child. Without this wait the reset could
    // find an empty pointer, and the child would be stored only afterwards.
    constructed.get_future().wait();
    child.reset();
  };
  start("true", "", {});
  constructed.set_value();

  EXPECT_EQ(witness->end.get(), 0);
  // Polled, because the thread that reports the end may still hold the witness for a moment after
  // the promise is set.
  EXPECT_TRUE(eventually([&] { return witness.unique(); }));
}

TEST_F(Process, LeavesNothingBehindWithoutAnObserver) {
  support::CTempFolder folder;
  const auto idFile = folder / "id";
  support::writeFile(idFile, "");
  // exec replaces the shell, so the id in the file is that of the sleep itself.
  child = std::make_unique<CProcess>(boost::make_shared<CNativeExecutableCommandLine>(
                                         "sh", folder.path().string(), Lines{"-c", "echo $$ > id; exec sleep 600"}),
                                     nullptr, nullptr);
  ASSERT_TRUE(eventually([&] { return !support::readFile(idFile).empty(); }));

  child.reset();
  // Signal 0 only asks whether the process exists. A zombie would still count, so the destructor
  // must have killed the child and reaped it too.
  EXPECT_NE(::kill(std::stoi(support::readFile(idFile)), 0), 0);
}

// A software stop comes from a thread that the application's end waits for: it must not wait itself.
TEST(StopHandler, RunsEachRequestOnItsOwnThreadAndWaitsForThemAtItsEnd) {
  support::CLogCapture log;
  std::promise<void> applicationEnd;
  const auto requests = std::make_shared<std::atomic<int>>(0);
  const auto ended = std::make_shared<std::atomic<int>>(0);
  {
    CApplicationStopHandler handler;
    // The future can be taken only once, and std::function needs a copyable callable, hence the
    // shared future. The counters are shared likewise.
    handler.setApplicationStopHandler([requests, ended, end = applicationEnd.get_future().share()] {
      // The increment gives each call its own number, so exactly one call returns false, which
      // accounts for the failure logged below.
      const bool isFirst = ++*requests == 1;
      end.wait();
      ++*ended;
      return !isFirst;
    });
    std::raise(SIGTERM);
    std::raise(SIGINT);
    std::raise(SIGHUP);
    CSoftwareStop::stop();
    // All four calls are inside the callback while none can return, so no request waits for an
    // earlier one.
    EXPECT_TRUE(eventually([&] { return *requests == 4; }));
    // Must come before the scope ends: the handler's destructor waits for the four calls, which
    // wait for this.
    applicationEnd.set_value();
  }
  EXPECT_EQ(*ended, 4);
  EXPECT_TRUE(log.contains(" : Fail to wait the app end event"));

  // With the handler gone, the signal must neither call back nor end the test process.
  std::raise(SIGTERM);
  CSoftwareStop::stop();
  EXPECT_EQ(*requests, 4);
}

TEST(StopHandler, ReportsACrashAndIgnoresSignalsWithoutACallback) {
  const auto crash = [] {
    CApplicationStopHandler handler;
    handler.setApplicationStopHandler({});
    CSoftwareStop::stop();
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    // The crash ends the process, so it happens in the child of a death test. Had an earlier
    // signal ended that child, it would not have exited with code 1.
    std::raise(SIGSEGV);
  };
  EXPECT_EXIT(crash(), testing::ExitedWithCode(1), "Error: signal 11:\n.*\\[0x");
}

TEST(ModuleLog, TheConsoleSplitsErrorsFromTheRest) {
  auto console = Poco::makeAuto<CCoutCerrConsoleLogChannel>();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  console->log({"", "bad", Poco::Message::PRIO_ERROR});
  // A warning is already on the stdout side of the split.
  console->log({"", "odd", Poco::Message::PRIO_WARNING});

  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "odd\n");
}

TEST(ModuleLog, GoesToItsFileFromItsLevelUp) {
  support::CTempFolder folder;
  CLog::setThreadName("Module");
  VIRELO_LOG(warning) << "before";
  // The two folders do not exist yet, so configuring has to create them.
  CVireloSubModuleLogConfiguration().configure("notice", folder / "new/folder/module.log");
  VIRELO_LOG(information) << "dropped";
  VIRELO_LOG(notice) << "kept";
  // Detaches the channel, so that later tests do not log to a file in a folder that is gone.
  Poco::Logger::setChannel("", nullptr);

  // The expression must match the whole file, so a trace of the other two lines would fail it.
  EXPECT_THAT(support::readFile(folder / "new/folder/module.log"),
              testing::MatchesRegex("(#[^\n]*\n)?..:..:.. : Module : \\[Notice\\] : kept\n"));
}

TEST(ModuleLog, DropsTheLinesPastItsSizeUntilTheFileHasRoomAgainAndSaysHowMany) {
  support::CTempFolder folder;
  const auto file = folder / "module.log";
  CLog::setThreadName("Module");
  // Without a header the four lines take 40, 40, 42 and 41 characters, 163 in all, so they cannot
  // all fit into 130.
  CVireloSubModuleLogConfiguration().configure("information", file, 130);
  for (const auto* text : {"one", "two", "three", "four"})
    VIRELO_LOG(information) << text;
  boost::filesystem::resize_file(file, 0);  // as the server does with a log past its share
  // The first line that fits again is preceded by the count of the dropped ones. The lines written
  // earlier went with the truncation.
  VIRELO_LOG(information) << "five";
  Poco::Logger::setChannel("", nullptr);

  EXPECT_THAT(support::readFile(file),
              testing::MatchesRegex("(#[^\n]*\n)?"
                                    "..:..:.. : Module : \\[Warning\\] : 2 lines were dropped : the log had reached "
                                    "its share of the size limit\n"
                                    "..:..:.. : Module : \\[Information\\] : five\n"));
}

}  // namespace
}  // namespace shared::process
