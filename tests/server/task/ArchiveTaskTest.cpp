/*
 * Runs backups, log packs, the zip writer and the temporary folder on real files in a throwaway
 * installation. A fake database stands behind the backup: it writes one small file and can be told
 * to fail, to claim a need for space or to call back during the copy. The tests then unpack the
 * archive, read the progress reports or look at what is left in the backup and temporary folders.
 * Full disks are played by functions that state the free space, or by a limit on the size of a
 * file. The working directory and that limit belong to the whole process, so these tests cannot
 * share a process with others running at the same time.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <random>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "server/task/TemporaryFolder.h"
#include "server/task/ZipWriter.h"
#include "server/task/backup/Backup.h"
#include "server/task/packLogs/PackLogs.h"
#include "shared/NamedThread.h"
#include "shared/Text.h"
#include "shared/compression/Extract.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/server/Installation.h"

namespace fs = boost::filesystem;

namespace task {
namespace {

using support::messageOf;
using support::writeFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Lists one level only, in no particular order; the empty braces are the end iterator. A folder
// that does not exist throws, so an empty result also shows that the folder is there.
std::vector<fs::path> entriesOf(const fs::path& folder) {
  return {fs::directory_iterator(folder), {}};
}

support::Tree contentOf(const fs::path& archive) {
  const support::CTempFolder folder;
  return support::readTree(shared::compression::CExtract().unpack(archive, folder.path()));
}

// The generator has its default seed, so the bytes are the same at each call. Random bytes hardly
// compress, which keeps an archive about as large as its input.
std::string noise(std::size_t length) {
  std::string bytes(length, '\0');
  std::generate(bytes.begin(), bytes.end(),
                [random = std::mt19937()]() mutable { return static_cast<char>(random()); });
  return bytes;
}

/// Makes a write beyond the given size of a file fail, as on a full disk.
class CFileSizeLimit {
public:
  explicit CFileSizeLimit(rlim_t bytes) {
    // By default this signal ends the process. When it is ignored, the write fails with "File too
    // large" instead, which the code under test can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    // Only the soft limit is lowered. An unprivileged process could not raise the hard one again,
    // and the destructor would then fail to restore the previous limits.
    const rlimit limit{bytes, m_previous.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~CFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_previous); }

private:
  rlimit m_previous{};
};

struct CFakeDatabase : database::IDataBackup {
  bool backupSupported() const override { return true; }
  std::uint64_t backupNeededSpace() const override { return neededSpace(); }

  void backupData(const std::string& folder, const ProgressFunc& reportProgress) override {
    // Folder and permissions are noted before the possible failure, so a test can tell that a copy
    // was attempted: usedFolder stays empty as long as backupData has not been called. The
    // permissions have to be read now because the work folder is removed after the backup.
    usedFolder = folder;
    usedPermissions = fs::status(folder).permissions();
    // Each attempt uses up one failure; below zero the counter just means that no failure is left.
    if (failuresLeft-- > 0)
      throw std::runtime_error("locked");
    writeFile(usedFolder / "virelo.db3", "rows");
    whileCopying();
    reportProgress(0, 8, "database.backup.success", "");
  }

  // By default as many bytes as the "rows" that backupData writes.
  std::function<std::uint64_t()> neededSpace = [] { return 4; };
  std::function<void()> whileCopying = [] {};
  int failuresLeft = 0;
  fs::path usedFolder;
  fs::perms usedPermissions = fs::no_perms;
};

class Archives : public testing::Test {
protected:
  Archives() { fs::current_path(installation.folder()); }
  // Runs before the members are destroyed, so the installation's folder is no longer the current
  // one when it goes.
  ~Archives() override { fs::current_path(previousFolder); }

  void run(ITask&& task) {
    // A report is kept as text, for example "40 task.backup.copyfiles". The list is not cleared
    // between two runs of the same test.
    task.doWork([this](bool, std::optional<float> progression, const std::string& key, const auto&, const auto&) {
      reports.push_back(shared::concat(*progression, " ", key));
    });
  }
  void backUp() { run(backup::CBackup(paths, database)); }

  // Initialised before the constructor's body changes the working directory, so it holds the
  // folder to go back to.
  const fs::path previousFolder = fs::current_path();
  const support::CInstallation installation;
  const support::CSystemTempFolder temp;
  const boost::shared_ptr<const IPathProvider> paths = installation.paths();
  const boost::shared_ptr<CFakeDatabase> database = boost::make_shared<CFakeDatabase>();
  std::vector<std::string> reports;
};

TEST_F(Archives, ABackupHoldsDatabaseScriptsDataAndSettings) {
  // An empty file whose name holds a space, a tilde and accents: names and empty contents both
  // have to survive the archive.
  writeFile(paths->scriptsPath() / "rule 1" / "~été", "");
  writeFile(paths->pluginsDataPath() / "2" / "state", "on");
  ::mkfifo((paths->pluginsDataPath() / "2" / "pipe").c_str(), S_IRWXU);
  // The empty folder must come back as "data/3/". The pipe made above must not be in the archive;
  // opening a pipe to read it would block until something opened it to write.
  fs::create_directory(paths->pluginsDataPath() / "3");
  writeFile(installation.folder() / "virelo.ini", "server.port = 1");

  backUp();

  const auto archives = entriesOf(paths->backupPath());
  ASSERT_EQ(archives.size(), 1U);
  // After the T come six digits, or up to thirteen characters when a point and six decimals
  // follow.
  EXPECT_THAT(archives[0].filename().string(), testing::MatchesRegex(R"(backup_[0-9]{8}T[0-9.]{6,13}\.zip)"));
  EXPECT_EQ(contentOf(archives[0]), (support::Tree{{"virelo.db3", "rows"},
                                                   {"virelo.ini", "server.port = 1"},
                                                   {"scripts/rule 1/~été", ""},
                                                   {"data/2/state", "on"},
                                                   {"data/3/", ""}}));
  EXPECT_THAT(reports,
              ElementsAre("1 task.backup.prepare", "40 task.backup.copyfiles", "50 task.backup.copyfiles",
                          "60 task.backup.copyfiles", StartsWith("8"), StartsWith("9"), "98 task.backup.compress",
                          "98 task.backup.compress", "99 task.backup.clean", "100 task.backup.success"));
  // The copy of the database lies in a folder that only its owner may enter.
  EXPECT_EQ(database->usedPermissions, fs::owner_all);
  EXPECT_THAT(entriesOf(temp.path()), IsEmpty());
}

TEST_F(Archives, TheCompressionOfABackupIsReportedAsItsBytesGoThrough) {
  writeFile(paths->scriptsPath() / "large", noise(4'000'000));
  backUp();

  std::vector<float> compressed;
  for (const auto& report : reports) {
    // stof reads the leading number of a report and stops at the space before the key.
    if (report.find("compress") != std::string::npos)
      compressed.push_back(std::stof(report));
  }
  // One large file has to bring at least ninety reports, so they must come while its bytes go
  // through and not just at its end.
  ASSERT_GE(compressed.size(), 90U);
  EXPECT_TRUE(std::is_sorted(compressed.begin(), compressed.end()));
  EXPECT_LT(compressed.front(), 61);
  EXPECT_EQ(compressed.back(), 98);
}

TEST_F(Archives, ABackupGoesOnWithoutSettingsThatCannotBeCopied) {
  // A folder under this name cannot be copied as a file whatever the user's rights are; removed
  // permissions would not stop root.
  fs::create_directory(installation.folder() / "virelo.ini");
  const support::CLogCapture log;

  backUp();

  const auto archives = entriesOf(paths->backupPath());
  ASSERT_EQ(archives.size(), 1U);
  EXPECT_EQ(contentOf(archives[0]).count("virelo.ini"), 0U);
  EXPECT_TRUE(log.contains("The backup goes on without virelo.ini, which can't be copied : "));
}

TEST_F(Archives, ABackupIsTriedThreeTimes) {
  // Three failures use up the three attempts, and the message keeps the last error. With two
  // failures, below, the third attempt succeeds.
  database->failuresLeft = 3;
  EXPECT_EQ(messageOf([&] { backUp(); }), "Fail to backup after 3 tries : locked");
  EXPECT_THAT(entriesOf(paths->backupPath()), IsEmpty());

  database->failuresLeft = 2;
  backUp();
  EXPECT_EQ(entriesOf(paths->backupPath()).size(), 1U);
  EXPECT_THAT(entriesOf(temp.path()), IsEmpty());
}

TEST_F(Archives, ABackupWorksInTheBackupFolderWhenTheTemporaryOneIsFull) {
  // 2^57 bytes are 128 PiB, more than a disk offers, yet far enough from the limit of 64 bits for
  // sums of a few such needs not to wrap round.
  constexpr std::uint64_t kTooMuch = 1ULL << 57;
  database->neededSpace = [] { return kTooMuch; };
  EXPECT_THAT(messageOf([&] { backUp(); }), HasSubstr("No enough space in " + paths->backupPath().string()));

  // The first call returns the huge need and the later ones return 0. The first folder considered
  // is thus refused for lack of space and the next one accepted.
  database->neededSpace = [needed = kTooMuch]() mutable { return std::exchange(needed, 0); };
  backUp();
  EXPECT_EQ(database->usedFolder.parent_path(), paths->backupPath());
  // One entry is the archive alone, so the work folder made beside it is gone.
  EXPECT_EQ(entriesOf(paths->backupPath()).size(), 1U);
}

// The archive counts as much as what it packs, and the copy as much again when it may be made beside it.
TEST_F(Archives, ABackupThatWouldLeaveLessThanTheFloorIsRefusedBeforeItStartsAndOneThatReachesItIsGivenUp) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kFloor = 32 * kMiB;
  database->neededSpace = [] { return 10 * kMiB; };
  // One byte short of the floor plus the 10 MiB of the archive alone, so the backup is refused
  // whether or not the copy counts on the same disk.
  std::atomic<std::uint64_t> free{kFloor + 10 * kMiB - 1};
  int probes = 0;
  std::optional<int> probesToFloor;
  // Until probesToFloor is set, this reports the chosen free space. From the probe with that
  // number on, it reports one byte less than the floor, as if the disk had filled up during the
  // backup.
  const auto floor = boost::make_shared<database::common::CSpaceFloor>(kFloor, [&] {
    ++probes;
    return probesToFloor && probes >= *probesToFloor ? kFloor - 1 : free.load();
  });
  backup::CBackup backup(paths, database, floor);

  EXPECT_THAT(messageOf([&] { backup.requireRoom(); }), HasSubstr("would leave less than the 32 MiB kept free"));
  EXPECT_THAT(messageOf([&] { run(backup::CBackup(paths, database, floor)); }),
              StartsWith("Fail to backup : Not enough free space on the disk of the database"));
  EXPECT_TRUE(database->usedFolder.empty()) << "nothing is copied";

  // Enough even when both count: 10 MiB for the database and about 1 MiB for the script, twice,
  // come to some 22 of the 30 MiB.
  free = kFloor + 30 * kMiB;
  writeFile(paths->scriptsPath() / "large", noise(1'000'000));
  run(backup::CBackup(paths, database, floor));
  ASSERT_EQ(entriesOf(paths->backupPath()).size(), 1U);
  // Takes the successful archive away, so the check at the end sees only what the abandoned backup
  // leaves.
  fs::remove_all(paths->backupPath());

  // The next seven probes still find room, which lets the backup start; the eighth finds the floor
  // crossed.
  probesToFloor = probes + 8;
  const support::CLogCapture log;
  EXPECT_THAT(messageOf([&] { run(backup::CBackup(paths, database, floor)); }),
              AllOf(StartsWith("Fail to backup : "), HasSubstr("less than the 32 MiB kept free")));
  EXPECT_THAT(entriesOf(paths->backupPath()), IsEmpty());
  EXPECT_FALSE(log.contains("Retry")) << "another attempt would find the same disk";
}

// A write to the database on the same disk, admitted while the backup is under way, finds only the room that the
// backup leaves; the room is given back as the backup ends.
TEST_F(Archives, ABackupUnderWayHoldsItsRoomFromTheOtherWritesOnItsDisk) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kFloor = 32 * kMiB;
  using database::common::CSpaceFloor;
  // Both floors get this same object, which is how one sees the room that the other has promised.
  const auto room = std::make_shared<database::common::CPromisedRoom>();
  // 25 MiB lie above the floor. A write of 16 MiB fits on its own, but not once the backup holds
  // even the 10 MiB of a single copy, as 25 - 10 leaves 15.
  const auto free = [] { return kFloor + 25 * kMiB; };
  CSpaceFloor databaseFloor(kFloor, free, {}, room);
  database->neededSpace = [] { return 10 * kMiB; };
  std::string duringTheCopy;
  // messageOf catches the refusal here, so it is noted without making the backup itself fail.
  database->whileCopying = [&] { duringTheCopy = messageOf([&] { databaseFloor.requireRoomFor(16 * kMiB); }); };

  run(backup::CBackup(paths, database,
                      boost::make_shared<CSpaceFloor>(kFloor, free, database::common::FloorTexts{}, room)));
  EXPECT_THAT(duringTheCopy, HasSubstr("16 MiB more would leave less than the 32 MiB kept free"));
  EXPECT_EQ(room->bytes(), 0U);
  // The same request as during the copy; a refusal now would throw and fail the test.
  databaseFloor.requireRoomFor(16 * kMiB);
}

TEST_F(Archives, ALogPackThatWouldLeaveLessThanTheFloorIsRefusedBeforeItStarts) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // 2 MiB of logs face only 1 MiB above the floor, 33 - 32.
  writeFile(paths->logsPath() / "virelo.log", noise(2 * kMiB));
  const auto floor = boost::make_shared<database::common::CSpaceFloor>(32 * kMiB, [] { return 33 * kMiB; });

  EXPECT_THAT(messageOf([&] { packLogs::CPackLogs(paths, floor).requireRoom(); }),
              HasSubstr("would leave less than the 32 MiB kept free"));
  EXPECT_THAT(messageOf([&] { run(packLogs::CPackLogs(paths, floor)); }), StartsWith("Fail to pack logs : "));
  EXPECT_FALSE(fs::exists(paths->backupPath() / "logs.zip"));
}

TEST_F(Archives, AFileThatCannotBeCopiedFailsABackupButNotALogPack) {
  for (const auto& folder : {paths->scriptsPath(), paths->logsPath()}) {
    writeFile(folder / "readable", "text");
    // A link to nothing cannot be copied by any user, root included.
    fs::create_symlink("nowhere", folder / "unreadable");
  }

  EXPECT_THAT(messageOf([&] { backUp(); }), HasSubstr("fail to copy files to temp folder"));
  EXPECT_THAT(entriesOf(paths->backupPath()), IsEmpty());

  // The pack is written under a fixed name, so it has to replace the one already there.
  writeFile(paths->backupPath() / "logs.zip", "an earlier pack");
  run(packLogs::CPackLogs(paths));
  EXPECT_EQ(contentOf(paths->backupPath() / "logs.zip").at("logs/readable"), "text");
  EXPECT_THAT(entriesOf(temp.path()), IsEmpty());
}

TEST_F(Archives, AFullDiskLeavesNoArchiveWhereverItCutsIn) {
  writeFile(temp.path() / "large", noise(100000));
  const auto archive = paths->backupPath() / "a.zip";
  const auto pack = [&] { writeZip(temp.path(), archive, [](int, int) {}); };
  pack();
  // A complete run measures the archive. The limits below are derived from it, so packing the same
  // file must give the same size again.
  const auto wholeSize = fs::file_size(archive);
  fs::remove(archive);

  // 10 bytes end within the first header and half the size within the data, while one byte less
  // than the whole cuts the closing record that a zip ends with.
  for (const auto room : {std::uintmax_t{10}, wholeSize / 2, wholeSize - 100, wholeSize - 1}) {
    // The comma operator keeps the temporary limit alive just until messageOf returns. It is
    // lifted before the expectations run, so their own output is not limited.
    const auto message = (CFileSizeLimit(room), messageOf(pack));
    EXPECT_THAT(message, StartsWith("Fail to write: File too large")) << room;
    EXPECT_THAT(entriesOf(paths->backupPath()), IsEmpty());
  }
}

TEST_F(Archives, AStopRequestEndsThePackingInTheMiddleOfAFile) {
  writeFile(temp.path() / "large", noise(100000));

  shared::CNamedThread thread("Packer", [&](const shared::CStopRequest& stop) {
    const shared::CStopRequest::CStopPoints stopPoints(stop);
    // Packing begins only once the stop has been requested. The request is therefore already
    // pending at the first stop point, and the result does not depend on timing.
    while (!stop.waitFor(std::chrono::hours(1))) {
    }
    // The callback reports progress, so a call would mean that the packing went on past the stop.
    writeZip(temp.path(), paths->backupPath() / "a.zip", [](int, int) { ADD_FAILURE() << "packed a whole file"; });
  });
  EXPECT_TRUE(thread.stop(std::chrono::hours(1)));

  EXPECT_THAT(entriesOf(paths->backupPath()), IsEmpty());
}

// Large files are shrunk before they go; what a link inside points to is not the folder's to shrink.
TEST(TemporaryFolder, GoesWithItsLargeFilesAndLeavesWholeWhatALinkPointsTo) {
  // 100 MiB. Truncate extends the file without writing data, so this size costs hardly any time or
  // space.
  constexpr off_t kLarge = off_t{100} << 20;
  const support::CTempFolder outside;
  const auto kept = outside / "kept";
  writeFile(kept, "");
  ASSERT_EQ(::truncate(kept.c_str(), kLarge), 0);
  // Declared outside the block so that the path is still known after the folder object, and the
  // folder with it, has gone.
  fs::path removed;
  {
    auto folder = CTemporaryFolder::create(outside / "work");
    removed = folder.path();
    writeFile(removed / "inner" / "large", "");
    ASSERT_EQ(::truncate((removed / "inner" / "large").c_str(), kLarge), 0);
    fs::create_symlink(kept, removed / "link");
    // The second link leads to the folder that holds kept, so a removal that followed directory
    // links would reach it this way too.
    fs::create_directory_symlink(outside.path(), removed / "outside");
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(fs::file_size(kept), static_cast<std::uintmax_t>(kLarge));
}

}  // namespace
}  // namespace task
