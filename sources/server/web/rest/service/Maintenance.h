#pragma once

#include <boost/shared_ptr.hpp>

#include "server/web/rest/service/IRestService.h"

class IPathProvider;

namespace database {
namespace common {
class CSpaceFloor;
}
class IAcquisitionRequester;
class IDatabaseRequester;
class IKeywordRequester;
}  // namespace database
namespace task {
class CScheduler;
class CArchiveTask;
}  // namespace task

namespace web::rest::service {

/// Starts the backup, the log packing and the data export, and lists and deletes the archives that they leave.
class CMaintenance : public IRestService {
public:
  CMaintenance(boost::shared_ptr<const IPathProvider> pathProvider,
               boost::shared_ptr<database::IDatabaseRequester> databaseRequester,
               boost::shared_ptr<database::IKeywordRequester> keywordRequester,
               boost::shared_ptr<database::IAcquisitionRequester> acquisitionRequester,
               boost::shared_ptr<task::CScheduler> taskScheduler,
               boost::shared_ptr<database::common::CSpaceFloor> backupFloor = {});

  void configureDispatcher(CRestDispatcher& dispatcher) override;

private:
  Answer getDatabaseInformation() const;
  Answer getBackups() const;
  Answer startBackup() const;
  Answer deleteBackup(const Words& words) const;
  Answer deleteAllBackups() const;
  Answer packLogs() const;
  Answer getLogsPackage() const;
  Answer deleteLogsPackage() const;
  Answer startExportData(const Words& words) const;
  Answer getExportDataPackage() const;

  void requireBackupSupport() const;
  /// While a run of the same task is under way, the answer names that one. Refused when what it would write leaves
  /// less than the floor of free room.
  Answer startOrJoin(const boost::shared_ptr<task::CArchiveTask>& task) const;

  const boost::shared_ptr<const IPathProvider> m_pathProvider;
  const boost::shared_ptr<database::IDatabaseRequester> m_databaseRequester;
  const boost::shared_ptr<database::IKeywordRequester> m_keywordRequester;
  const boost::shared_ptr<database::IAcquisitionRequester> m_acquisitionRequester;
  const boost::shared_ptr<task::CScheduler> m_taskScheduler;
  const boost::shared_ptr<database::common::CSpaceFloor> m_backupFloor;  // of the backup folder's disk
};

}  // namespace web::rest::service
