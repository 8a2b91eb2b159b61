/*
 * Runs an archive task as a series of attempts, each of which reserves room, gathers files in a
 * temporary folder, then zips them into the backup folder. The derived class supplies the files,
 * the archive name and the size estimate. Progress reports double as the points where a stop
 * request is noticed. The reservation follows the bytes written, so that a disk that fills up ends
 * the run.
 */
#include "server/task/ArchiveTask.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "server/database/DatabaseException.h"
#include "server/task/ZipWriter.h"
#include "shared/FileSystemExtension.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

using shared::exception::CException;

namespace task {

void CArchiveTask::doWork(TaskProgressFunc reportProgress) {
  m_reportProgress = std::move(reportProgress);
  // Left only by return or throw: with 3 attempts, two failures log the retry line and the third
  // logs the abort line and throws. The description must ask for at least 1.
  for (int attempt = 1;; ++attempt) {
    try {
      runAttempt();
      return;
    } catch (const std::exception& exception) {
      // Another attempt would only find the same disk; the floor logs its refusals itself.
      const auto* refusal = dynamic_cast<const database::CDatabaseException*>(&exception);
      if (refusal && refusal->returnCode() == database::CDatabaseException::kNoRoom)
        throw CException(m_description.refusalPrefix + shared::exception::describe(exception));
      if (attempt == m_description.attempts) {
        VIRELO_LOG(error) << m_description.abortLine;
        throw CException(m_description.failurePrefix + shared::exception::describe(exception));
      }
      VIRELO_LOG(warning) << m_description.retryLine;
    }
  }
}

void CArchiveTask::requireRoom() const {
  if (m_floor)
    m_floor->requireRoomFor(bytesToWrite());
}

std::uint64_t CArchiveTask::withTheCopy(std::uint64_t bytes) const {
  // The qualified call skips any override, so the system's temporary folder is what counts: 500
  // bytes give 1000 when it shares the backup disk, 500 otherwise.
  return isOnTheSameDisk(CArchiveTask::chooseTemporaryLocation(), paths().backupPath()) ? 2 * bytes : bytes;
}

bool CArchiveTask::isOnTheSameDisk(const fs::path& one, const fs::path& other) {
  const auto deviceOf = [](fs::path path) {
    struct stat status {};
    // A path not created yet is judged by its nearest existing parent. Both paths are made
    // absolute first, so the climb can reach the root.
    while (::stat(path.c_str(), &status) != 0 && path.has_parent_path())
      path = path.parent_path();
    return status.st_dev;
  };
  return deviceOf(fs::absolute(one)) == deviceOf(fs::absolute(other));
}

void CArchiveTask::runAttempt() const {
  // Local to the attempt, so a retry asks the floor again.
  auto reservation = m_floor ? m_floor->requireRoomFor(bytesToWrite()) : database::common::CReservation();
  {
    const auto folder = createTemporaryFolder();
    notifyProgress(1, "prepare");
    try {
      collectFiles(folder.path());
      createArchive(folder.path(), reservation);
    } catch (const std::exception&) {
      notifyProgress(m_description.cleanProgression, "clean");
      throw;
    }
    // The folder's scope closes before success is reported.
    notifyProgress(m_description.cleanProgression, "clean");
  }
  notifyProgress(100, "success");
}

fs::path CArchiveTask::chooseTemporaryLocation() const {
  return fs::temp_directory_path();
}

CTemporaryFolder CArchiveTask::createTemporaryFolder() const {
  const auto prefix = chooseTemporaryLocation() / m_description.temporaryFolderName;
  try {
    return CTemporaryFolder::create(prefix);
  } catch (const fs::filesystem_error& error) {
    VIRELO_LOG(error) << "Fail to create folder " << prefix.string() << " : " << error.code().message();
    throw CException(m_description.temporaryFolderFailure);
  }
}

// What the copy and the archive have written so far is no longer held: the disk's free room shows it.
void CArchiveTask::createArchive(const fs::path& folder, database::common::CReservation& reservation) const {
  const auto& backupFolder = paths().backupPath();
  if (!fs::create_directory(backupFolder))
    VIRELO_LOG(debug) << "Folder " << backupFolder.string() << " already exists. Do not create it";

  const auto archive = backupFolder / archiveName();
  fs::remove(archive);
  // A copy on another disk takes nothing from the backup disk, so it counts as 0.
  const std::uint64_t copied =
      isOnTheSameDisk(folder, backupFolder) ? shared::CFileSystemExtension::getDirectorySize(folder) : 0;
  reservation.written(copied);
  writeZip(folder, archive, [&](std::uintmax_t done, std::uintmax_t total) {
    boost::system::error_code error;
    const auto written = fs::file_size(archive, error);
    // With 300 bytes copied and 120 in the archive, 420 are declared written. An archive whose
    // size can't be read counts as 0 rather than throwing.
    reservation.written(copied + (error ? 0 : written));
    reservation.requireRoom();
    notifyProgress(compressProgression(done, total), "compress");
  });
  notifyProgress(98, "compress");
}

void CArchiveTask::notifyProgress(float progression, const std::string& step) const {
  // Checked before reporting, so a stopped run sends no further progress.
  shared::CStopRequest::throwIfRequested();
  m_reportProgress(true, progression, "task." + getName() + "." + step, {}, {});
}

void CArchiveTask::failToCopy(const std::string& subject, const fs::path& folder) {
  VIRELO_LOG(error) << "Fail to copy " << subject << " to temp folder";
  throw CException("fail to copy files to temp folder : " + folder.string());
}

}  // namespace task
