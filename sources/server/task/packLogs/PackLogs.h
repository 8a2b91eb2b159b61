#pragma once

#include "server/task/ArchiveTask.h"

namespace task::packLogs {

/// Packs the log folder, leaving out the files that can't be read.
class CPackLogs : public CArchiveTask {
public:
  static constexpr auto kArchiveName = "logs.zip";

  explicit CPackLogs(boost::shared_ptr<const IPathProvider> pathProvider,
                     boost::shared_ptr<database::common::CSpaceFloor> floor = {});

private:
  void collectFiles(const boost::filesystem::path& folder) const override;
  std::string archiveName() const override { return kArchiveName; }
  std::uint64_t bytesToWrite() const override;
};

}  // namespace task::packLogs
