#include "server/web/rest/service/Maintenance.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <set>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/filesystem/operations.hpp>

#include "server/database/IDatabaseRequester.h"
#include "server/task/Scheduler.h"
#include "server/task/ZipWriter.h"
#include "server/task/backup/Backup.h"
#include "server/task/exportData/ExportData.h"
#include "server/task/packLogs/PackLogs.h"
#include "server/web/rest/Routes.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace fs = boost::filesystem;

using shared::CDataContainer;
using task::backup::CBackup;
using task::exportData::CExportData;
using task::packLogs::CPackLogs;

namespace web::rest::service {
namespace {

bool isBackup(const std::string& name) {
  return shared::startsWith(name, CBackup::kArchivePrefix);
}

bool isLogsPackage(const std::string& name) {
  return name == CPackLogs::kArchiveName;
}

/// In the order of their names, which for backups is that of their dates.
std::vector<fs::path> listFiles(const fs::path& folder, bool (*isWanted)(const std::string& name)) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (isWanted(entry.path().filename().string()) && fs::is_regular_file(entry.status()))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// The first names in order after `after` of the files wanted, a few of them.
std::deque<std::string> namesAfter(const fs::path& folder, const std::string& after,
                                   bool (*isWanted)(const std::string& name)) {
  constexpr std::size_t kNamesAtOnce = 256;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name <= after || !isWanted(name) || (names.size() == kNamesAtOnce && name >= *names.rbegin()) ||
        !fs::is_regular_file(entry.status()))
      continue;
    names.insert(std::move(name));
    if (names.size() > kNamesAtOnce)
      names.erase(std::prev(names.end()));
  }
  return {names.begin(), names.end()};
}

CDataContainer describe(const fs::path& file) {
  using boost::posix_time::ptime;
  const auto modified = boost::posix_time::from_time_t(fs::last_write_time(file));
  CDataContainer description;
  description.set("size", fs::file_size(file));
  description.set("modificationDate", boost::date_time::c_local_adjustor<ptime>::utc_to_local(modified));
  description.set("path", file.string());
  description.set("url", file.filename().string());
  description.set("inprogress", shared::equalsIgnoringCase(file.extension().string(), task::kInProgressEnding));
  return description;
}

Answer describeIfPresent(const char* member, const fs::path& file) {
  if (!fs::is_regular_file(file))
    return generateError("");
  return generateSuccess(member, describe(file));
}

Answer removeFiles(const std::vector<fs::path>& files) {
  std::string errors;
  for (const auto& file : files) {
    boost::system::error_code error;
    fs::remove(file, error);
    if (error)
      errors += error.message() + '\n';
  }
  return errors.empty() ? generateSuccess() : generateError(errors);
}

}  // namespace

CMaintenance::CMaintenance(boost::shared_ptr<const IPathProvider> pathProvider,
                           boost::shared_ptr<database::IDatabaseRequester> databaseRequester,
                           boost::shared_ptr<database::IKeywordRequester> keywordRequester,
                           boost::shared_ptr<database::IAcquisitionRequester> acquisitionRequester,
                           boost::shared_ptr<task::CScheduler> taskScheduler,
                           boost::shared_ptr<database::common::CSpaceFloor> backupFloor)
    : m_pathProvider(std::move(pathProvider)),
      m_databaseRequester(std::move(databaseRequester)),
      m_keywordRequester(std::move(keywordRequester)),
      m_acquisitionRequester(std::move(acquisitionRequester)),
      m_taskScheduler(std::move(taskScheduler)),
      m_backupFloor(std::move(backupFloor)) {}

void CMaintenance::configureDispatcher(CRestDispatcher& dispatcher) {
  const char* const deletionFailure = "unknown exception in deleting backup data";
  Routes routes(dispatcher, *this, "maintenance");
  routes.get("information", &CMaintenance::getDatabaseInformation,
             "unknown exception in retrieving database information");
  routes.get("backup", &CMaintenance::getBackups, "unknown exception in retrieving last backup data");
  routes.post("backup", &CMaintenance::startBackup, "unknown exception in starting backup");
  routes.remove("backup/*", &CMaintenance::deleteBackup, deletionFailure);
  routes.remove("backup", &CMaintenance::deleteAllBackups, deletionFailure);
  routes.post("packlogs", &CMaintenance::packLogs, "unknown exception in packing logs");
  routes.get("logs", &CMaintenance::getLogsPackage, "unknown exception in retrieving last logs data");
  routes.remove("logs", &CMaintenance::deleteLogsPackage, deletionFailure);
  routes.post("startExportData/*", &CMaintenance::startExportData, "unknown exception in export data");
  routes.get("exportData", &CMaintenance::getExportDataPackage, "unknown exception in retrieving last exportData");
}

Answer CMaintenance::getDatabaseInformation() const {
  auto information = m_databaseRequester->getInformation();
  information.set("backupSupport", m_databaseRequester->backupSupported());
  return generateSuccess(std::move(information));
}

Answer CMaintenance::getBackups() const {
  requireBackupSupport();
  if (!fs::is_directory(m_pathProvider->backupPath()))
    return generateError("");
  // Clients make the backups, one after the other for as long as the free room lasts: the folder is read again for each
  // few of them rather than its names held. One removed meanwhile is left out.
  struct Position {
    std::string last;
    std::deque<std::string> names;  // the next ones
  };
  return generateSuccessInPages(
      "backups", [folder = m_pathProvider->backupPath(), position = std::make_shared<Position>()](std::string& text) {
        auto& at = *position;
        if (at.names.empty())
          at.names = namesAfter(folder, at.last, isBackup);
        if (at.names.empty())
          return false;
        at.last = std::move(at.names.front());
        at.names.pop_front();
        try {
          text += describe(folder / at.last).serialize();
        } catch (const fs::filesystem_error&) {
          // removed meanwhile
        }
        return true;
      });
}

Answer CMaintenance::startBackup() const {
  requireBackupSupport();
  return startOrJoin(boost::make_shared<CBackup>(m_pathProvider, m_databaseRequester, m_backupFloor));
}

Answer CMaintenance::deleteBackup(const Words& words) const {
  const auto file = m_pathProvider->backupPath() / words[2];
  if (!shared::isPlainName(words[2]) || !fs::exists(file))
    return generateError("file do not exists");
  boost::system::error_code error;
  fs::remove(file, error);
  return error ? generateError(error.message()) : generateSuccess();
}

Answer CMaintenance::deleteAllBackups() const {
  return removeFiles(listFiles(m_pathProvider->backupPath(), isBackup));
}

Answer CMaintenance::packLogs() const {
  return startOrJoin(boost::make_shared<CPackLogs>(m_pathProvider, m_backupFloor));
}

Answer CMaintenance::getLogsPackage() const {
  return describeIfPresent("logs", m_pathProvider->backupPath() / CPackLogs::kArchiveName);
}

Answer CMaintenance::deleteLogsPackage() const {
  return removeFiles(listFiles(m_pathProvider->backupPath(), isLogsPackage));
}

Answer CMaintenance::startExportData(const Words& words) const {
  const auto task = boost::make_shared<CExportData>(m_pathProvider, m_keywordRequester, m_acquisitionRequester,
                                                    std::stoi(words[2]), m_backupFloor);
  task->requireRoom();
  std::string taskId;
  // The export that is under way may be another keyword's.
  if (!runAndLog(*m_taskScheduler, task, taskId))
    return generateError("An export is already running");
  return generateSuccess("taskId", taskId);
}

Answer CMaintenance::getExportDataPackage() const {
  return describeIfPresent("exportData", m_pathProvider->backupPath() / CExportData::kArchiveName);
}

void CMaintenance::requireBackupSupport() const {
  if (!m_databaseRequester->backupSupported())
    throw shared::exception::CException("backup not supported");
}

Answer CMaintenance::startOrJoin(const boost::shared_ptr<task::CArchiveTask>& task) const {
  task->requireRoom();
  std::string taskId;
  runAndLog(*m_taskScheduler, task, taskId);
  return generateSuccess("taskId", taskId);
}

}  // namespace web::rest::service
