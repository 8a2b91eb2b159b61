/*
 * Copies the log folder into the working folder of the archive task and estimates the bytes that
 * takes. A partial copy is good enough here, unlike in a backup.
 */
#include "server/task/packLogs/PackLogs.h"

#include <boost/filesystem/operations.hpp>

#include "server/tools/FileSystem.h"
#include "shared/FileSystemExtension.h"

namespace task::packLogs {

CPackLogs::CPackLogs(boost::shared_ptr<const IPathProvider> pathProvider,
                     boost::shared_ptr<database::common::CSpaceFloor> floor)
    : CArchiveTask({"packLogs", "vireloLogs", "fail to create temp logs folder", /*cleanProgression*/ 98,
                    /*attempts*/ 3, "Fail to packing logs. Retry...", "Fail to packing logs after 3 times. Abort...",
                    "Fail to packing logs after 3 tries : ", "Fail to pack logs : "},
                   std::move(pathProvider), std::move(floor)) {}

void CPackLogs::collectFiles(const boost::filesystem::path& folder) const {
  const auto copy = folder / "logs";
  const bool isComplete = tools::CFileSystem::copyDir(paths().logsPath(), copy);
  // copyDir also returns false when single files fail. Only a missing destination shows that the
  // copy never began, for instance because the log folder doesn't exist.
  if (!isComplete && !exists(copy))
    failToCopy("logs", folder);
  notifyProgress(50, "copyfiles");
}

std::uint64_t CPackLogs::bytesToWrite() const {
  boost::system::error_code error;
  // The error code overload doesn't throw, so a missing log folder counts as 0 bytes here and is
  // left for collectFiles to report.
  if (!boost::filesystem::is_directory(paths().logsPath(), error))
    return 0;
  return withTheCopy(shared::CFileSystemExtension::getDirectorySize(paths().logsPath()));
}

}  // namespace task::packLogs
