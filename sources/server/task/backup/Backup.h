#pragma once

#include "server/database/IDataBackup.h"
#include "server/task/ArchiveTask.h"

namespace task::backup {

/// Saves the database, the rules' scripts, the plugins' data and virelo.ini as backup_<time>.zip.
class CBackup : public CArchiveTask {
public:
  static constexpr auto kArchivePrefix = "backup_";

  /// Throws CInvalidParameter without a data backup.
  CBackup(boost::shared_ptr<const IPathProvider> pathProvider, boost::shared_ptr<database::IDataBackup> dataBackup,
          boost::shared_ptr<database::common::CSpaceFloor> floor = {});

private:
  boost::filesystem::path chooseTemporaryLocation() const override;
  void collectFiles(const boost::filesystem::path& folder) const override;
  std::string archiveName() const override;
  float compressProgression(std::uintmax_t bytesDone, std::uintmax_t bytesTotal) const override;
  std::uint64_t bytesToWrite() const override;

  std::uint64_t neededSpace() const;
  bool checkEnoughSpace(const boost::filesystem::path& location) const;

  const boost::shared_ptr<database::IDataBackup> m_dataBackup;
};

}  // namespace task::backup
