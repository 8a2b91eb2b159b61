/*
 * Gathers a copy of the database, scripts, plugin data and configuration in a working folder for
 * the archive task it derives from. The space check comes first in its logic: one size estimate
 * decides both where the copy goes and how many bytes the task announces. Progress runs through
 * fixed bands, 1 to 40 for the database, 50 and 60 after the folders, then up to 98 while
 * compressing, so changing one band means moving its neighbours.
 */
#include "server/task/backup/Backup.h"

#include <filesystem>

#include <boost/filesystem/operations.hpp>

#include "server/tools/FileSystem.h"
#include "shared/FileSystemExtension.h"
#include "shared/Log.h"
#include "shared/currentTime/Provider.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

namespace task::backup {
namespace {

constexpr auto kTemporaryFolderName = "vireloBackup";
constexpr auto kConfigurationFile = "virelo.ini";

// Maps done out of total onto the band from..to: 1 of 4 between 1 and 40 gives 1 + 39 / 4 = 10.75.
// An empty total stays at the start of the band instead of dividing by zero.
float interpolate(float from, float to, int done, int total) {
  return total == 0 ? from : from + static_cast<float>(done) * (to - from) / static_cast<float>(total);
}

std::uint64_t logSize(const char* label, std::uint64_t size) {
  VIRELO_LOG(information) << label << size;
  return size;
}

/// The server runs without this file too, so the backup goes on without it.
void copyConfiguration(const fs::path& folder) {
  std::error_code error;
  std::filesystem::copy_file(kConfigurationFile, (folder / kConfigurationFile).string(), error);
  // A missing file also sets the error, so the second test keeps the warning for a file that is
  // there but can't be copied.
  if (error && fs::exists(kConfigurationFile))
    VIRELO_LOG(warning) << "The backup goes on without " << kConfigurationFile
                        << ", which can't be copied : " << error.message();
}

}  // namespace

CBackup::CBackup(boost::shared_ptr<const IPathProvider> pathProvider,
                 boost::shared_ptr<database::IDataBackup> dataBackup,
                 boost::shared_ptr<database::common::CSpaceFloor> floor)
    : CArchiveTask({"backup", kTemporaryFolderName, "fail to create temp backup folder", /*cleanProgression*/ 99,
                    /*attempts*/ 3, "Fail to realize backup. Retry...", "Fail to realize backup 3 times. Abort...",
                    "Fail to backup after 3 tries : ", "Fail to backup : "},
                   std::move(pathProvider), std::move(floor)),
      m_dataBackup(std::move(dataBackup)) {
  // The member is tested because the parameter has already been moved from.
  if (!m_dataBackup)
    throw shared::exception::CInvalidParameter("dataBackupInterface");
}

// Returns the parent location; the folder name is added here only for the messages. Throws when
// neither place has room.
fs::path CBackup::chooseTemporaryLocation() const {
  const auto usual = CArchiveTask::chooseTemporaryLocation();
  if (checkEnoughSpace(usual))
    return usual;

  const auto fallback = (paths().backupPath() / kTemporaryFolderName).string();
  VIRELO_LOG(warning) << "No enough space to backup into " << (usual / kTemporaryFolderName).string();
  VIRELO_LOG(warning) << "Retry in " << fallback << "...";
  if (!checkEnoughSpace(paths().backupPath()))
    throw shared::exception::CException("No enough space in " + fallback + " to process backup");
  return paths().backupPath();
}

std::uint64_t CBackup::neededSpace() const {
  using shared::CFileSystemExtension;
  VIRELO_LOG(information) << "Check backup space needed";
  std::uint64_t total = 0;
  if (m_dataBackup->backupSupported())
    total += logSize("  - Database : ", m_dataBackup->backupNeededSpace());
  total += logSize("  - Scripts : ", CFileSystemExtension::getDirectorySize(paths().scriptsPath()));
  total += logSize("  - Plugins data : ", CFileSystemExtension::getDirectorySize(paths().pluginsDataPath()));
  return logSize("  Total : ", total);
}

bool CBackup::checkEnoughSpace(const fs::path& location) const {
  // Multiplies before dividing, since 105 / 100 alone is 1 in integers. A need of 1000 bytes asks
  // for more than 1050; exactly 1050 is refused.
  return fs::space(location).available > neededSpace() * 105 / 100;
}

// The copy is beside the archive too once the system's temporary folder has no room for it.
std::uint64_t CBackup::bytesToWrite() const {
  const auto total = neededSpace();
  // Asks the base class directly, because the override could log the fallback or throw. The test
  // mirrors checkEnoughSpace, so both agree at the limit.
  if (fs::space(CArchiveTask::chooseTemporaryLocation()).available <= total * 105 / 100)
    return 2 * total;
  return withTheCopy(total);
}

void CBackup::collectFiles(const fs::path& folder) const {
  if (m_dataBackup->backupSupported()) {
    // The callback gets what remains, hence the subtraction to find what is done.
    m_dataBackup->backupData(folder.string(), [this](int remaining, int total, const std::string&, const std::string&) {
      notifyProgress(interpolate(1, 40, total - remaining, total), "copyfiles");
    });
  }
  if (!tools::CFileSystem::copyDir(paths().scriptsPath(), folder / "scripts"))
    failToCopy("scripts", folder);
  notifyProgress(50, "copyfiles");

  if (!tools::CFileSystem::copyDir(paths().pluginsDataPath(), folder / "data"))
    failToCopy("plugins data", folder);
  copyConfiguration(folder);
  notifyProgress(60, "copyfiles");
}

std::string CBackup::archiveName() const {
  return kArchivePrefix + shared::dateTime::toIsoString(shared::currentTime::Provider().now()) + ".zip";
}

float CBackup::compressProgression(std::uintmax_t bytesDone, std::uintmax_t bytesTotal) const {
  // The long double factor keeps the product from overflowing the integer type. Half of the bytes
  // gives 60 + 19 = 79.
  return bytesTotal == 0 ? 98 : 60 + static_cast<float>(38.0L * bytesDone / bytesTotal);
}

}  // namespace task::backup
