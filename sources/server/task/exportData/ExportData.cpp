/*
 * Writes one keyword's values to a CSV file in the working folder of the archive task. Each row
 * goes straight to the stream as the requester delivers it, so the history is never gathered in
 * memory here. Stream errors are not tested row by row but once, after the file is closed.
 */
#include "server/task/exportData/ExportData.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/filesystem/exception.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"

namespace fs = boost::filesystem;

namespace task::exportData {
namespace {

// Lies below the cleanProgression of 98 given to the base class, which leaves a band for the work
// after the last row.
constexpr double kProgressionAfterLastRow = 70;

// The whole text must parse: "-12.5" is a number, while "12 kW" and an empty text are not.
bool isNumber(const std::string& value) {
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return !value.empty() && end == value.c_str() + value.size();
}

/// A spreadsheet takes a field that begins so for a formula, and runs it.
bool readsAsFormula(const std::string& value) {
  // The number test spares negative values: "-5" stays as it is, but "-5+A1" counts as a formula.
  return !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos &&
         !isNumber(value);
}

/// Quotes only what needs it, so that the other values stay as stored. The apostrophe before a formula is how a
/// spreadsheet is told to keep a field as text.
void writeField(std::ostream& csv, const std::string& value) {
  // For example, =A1 becomes "'=A1" with its quotes, and a"b becomes "a""b".
  const bool isFormula = readsAsFormula(value);
  if (!isFormula && value.find_first_of(",\"\r\n") == std::string::npos) {
    csv << value;
    return;
  }
  csv << (isFormula ? "\"'" : "\"");
  for (const char character : value)
    csv << (character == '"' ? "\"\"" : std::string(1, character));
  csv << '"';
}

}  // namespace

CExportData::CExportData(boost::shared_ptr<const IPathProvider> pathProvider,
                         boost::shared_ptr<database::IKeywordRequester> keywordRequester,
                         boost::shared_ptr<database::IAcquisitionRequester> acquisitionRequester, int keywordId,
                         boost::shared_ptr<database::common::CSpaceFloor> floor)
    : CArchiveTask({"exportData", "exportData", "fail to create export data folder", /*cleanProgression*/ 98,
                    /*attempts*/ 1, /*retryLine*/ "", "Fail to export data. Abort...", /*failurePrefix*/ "",
                    /*refusalPrefix*/ ""},
                   std::move(pathProvider), std::move(floor)),
      m_keywordRequester(std::move(keywordRequester)),
      m_acquisitionRequester(std::move(acquisitionRequester)),
      m_keywordId(keywordId) {}

void CExportData::collectFiles(const fs::path& folder) const {
  const auto file = folder / "exportData.csv";
  std::ofstream csv(file.string(), std::ios::binary);
  csv << "keyword,date,value";
  writeRows(csv);
  // Closing flushes the buffer, so a full disk may show only now. Testing before it would miss
  // that; a failed opening or write is still remembered by the stream.
  csv.close();
  if (!csv)
    throw fs::filesystem_error("Fail to write", file, {errno, boost::system::system_category()});
}

void CExportData::writeRows(std::ostream& csv) const {
  int rows = 0;
  int reportedPercent = 0;
  const auto writeRow = [&](const boost::posix_time::ptime& date, const std::string& value, int totalRows) {
    // The line break comes before each row because the header is written without one, so the file
    // ends without an empty line. The date's text form holds no comma and needs no quoting.
    csv << '\n' << m_keywordId << ',' << to_simple_string(date) << ',';
    writeField(csv, value);
    const double progression = ++rows * kProgressionAfterLastRow / totalRows;
    // Reports only when the whole percent changes. With 200 rows, row 2 gives 0.7 and stays
    // silent, row 3 gives 1.05 and is reported.
    if (static_cast<int>(progression) != reportedPercent) {
      reportedPercent = static_cast<int>(progression);
      notifyProgress(static_cast<float>(progression), "createfile");
    }
  };

  const auto keyword = m_keywordRequester->getKeyword(m_keywordId);
  // The single value counts as row 1 of 1, so progress goes to 70 at once.
  if (keyword->historyDepth() == shared::plugin::vPluginApi::EHistoryDepth::kNoHistory)
    writeRow(keyword->lastAcquisitionDate(), keyword->lastAcquisitionValue(), 1);
  else
    m_acquisitionRequester->exportAcquisitions(m_keywordId, writeRow);
}

}  // namespace task::exportData
