#pragma once

#include <iosfwd>

#include "server/task/ArchiveTask.h"

namespace database {
class IAcquisitionRequester;
class IKeywordRequester;
}  // namespace database

namespace task::exportData {

/// Packs the history of one keyword as a CSV file; of a keyword that keeps none, the last value.
class CExportData : public CArchiveTask {
public:
  static constexpr auto kArchiveName = "exportData.zip";

  CExportData(boost::shared_ptr<const IPathProvider> pathProvider,
              boost::shared_ptr<database::IKeywordRequester> keywordRequester,
              boost::shared_ptr<database::IAcquisitionRequester> acquisitionRequester, int keywordId,
              boost::shared_ptr<database::common::CSpaceFloor> floor = {});

private:
  void collectFiles(const boost::filesystem::path& folder) const override;
  std::string archiveName() const override { return kArchiveName; }

  void writeRows(std::ostream& csv) const;

  const boost::shared_ptr<database::IKeywordRequester> m_keywordRequester;
  const boost::shared_ptr<database::IAcquisitionRequester> m_acquisitionRequester;
  const int m_keywordId;
};

}  // namespace task::exportData
