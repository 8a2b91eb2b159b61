#include "server/task/exportData/ExportData.h"

#include <fstream>

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/filesystem/exception.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"

namespace fs = boost::filesystem;

namespace task::exportData {
namespace {

constexpr double kProgressionAfterLastRow = 70;

}  // namespace

CExportData::CExportData(boost::shared_ptr<const IPathProvider> pathProvider,
                         boost::shared_ptr<database::IKeywordRequester> keywordRequester,
                         boost::shared_ptr<database::IAcquisitionRequester> acquisitionRequester, int keywordId)
    : CArchiveTask({"exportData", "exportData", "fail to create export data folder", /*cleanProgression*/ 98,
                    /*attempts*/ 1, /*retryLine*/ "", "Fail to export data. Abort...", /*failurePrefix*/ ""},
                   std::move(pathProvider)),
      m_keywordRequester(std::move(keywordRequester)),
      m_acquisitionRequester(std::move(acquisitionRequester)),
      m_keywordId(keywordId) {}

void CExportData::collectFiles(const fs::path& folder) const {
  const auto file = folder / "exportData.csv";
  std::ofstream csv(file.string(), std::ios::binary);
  csv << "keyword,date,value";
  writeRows(csv);
  csv.close();
  if (!csv)
    throw fs::filesystem_error("Fail to write", file, {errno, boost::system::system_category()});
}

void CExportData::writeRows(std::ostream& csv) const {
  int rows = 0;
  int reportedPercent = 0;
  const auto writeRow = [&](const boost::posix_time::ptime& date, const std::string& value, int totalRows) {
    csv << '\n' << m_keywordId << ',' << to_simple_string(date) << ',' << value;
    const double progression = ++rows * kProgressionAfterLastRow / totalRows;
    if (static_cast<int>(progression) != reportedPercent) {
      reportedPercent = static_cast<int>(progression);
      notifyProgress(static_cast<float>(progression), "createfile");
    }
  };

  const auto keyword = m_keywordRequester->getKeyword(m_keywordId);
  if (keyword->historyDepth() == shared::plugin::vPluginApi::EHistoryDepth::kNoHistory)
    writeRow(keyword->lastAcquisitionDate(), keyword->lastAcquisitionValue(), 1);
  else
    m_acquisitionRequester->exportAcquisitions(m_keywordId, writeRow);
}

}  // namespace task::exportData
