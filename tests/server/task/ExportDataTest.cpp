/*
 * Stores values in a test database, exports one keyword and compares the CSV inside the resulting
 * zip with the exact text expected. All exports go through exported(), which runs the task, counts
 * its row reports and unpacks the archive. The fixture builds its own database for each test, so
 * keyword ids start at 1 and can be written literally in the expected rows.
 */
#include <boost/date_time/posix_time/time_formatters.hpp>
#include <gmock/gmock.h>

#include "server/database/IAcquisitionRequester.h"
#include "server/task/exportData/ExportData.h"
#include "shared/compression/Extract.h"
#include "shared/dateTime/IsoTime.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"
#include "support/Expectations.h"
#include "support/dataAccessLayer/TestData.h"

namespace task::exportData {
namespace {

using namespace shared::plugin::vPluginApi;
using shared::dateTime::fromIsoString;

class ExportData : public testing::Test {
protected:
  int addKeyword(const EHistoryDepth& depth) const {
    // The depth's text doubles as the keyword's name, which keeps two keywords of one device
    // apart.
    return data.addKeyword(device,
                           historization::CText(depth.toString(), EKeywordAccessMode::kGet, EMeasureType::kAbsolute,
                                                typeInfo::CEmptyTypeInfo::Empty, depth));
  }

  void store(int keywordId, const boost::posix_time::ptime& date, const std::string& value) const {
    data.provider()->getAcquisitionRequester()->saveData(keywordId, value, date);
  }

  std::string exported(int keywordId) {
    // Reset here, so the count covers the latest export alone.
    rowReports = 0;
    CExportData(data.paths(), data.provider()->getKeywordRequester(), data.provider()->getAcquisitionRequester(),
                keywordId)
        .doWork([this](bool, std::optional<float>, const std::string& key, const auto&, const auto&) {
          rowReports += key == "task.exportData.createfile";
        });
    const support::CTempFolder folder;
    // The archive has the same name for each export, so a later one must replace it for the right
    // rows to be read.
    shared::compression::CExtract().unpack(data.paths()->backupPath() / "exportData.zip", folder.path());
    return support::readFile(folder / "exportData.csv");
  }

  // Has to stay declared before device, whose initialiser adds a device to it.
  const support::CTestData data;
  const int device = data.addDevice("lamp");
  int rowReports = 0;
};

TEST_F(ExportData, WritesTheHistoryOrElseTheLastValue) {
  const int kept = addKeyword(EHistoryDepth::kDefault);
  const int forgotten = addKeyword(EHistoryDepth::kNoHistory);
  // The expected rows below begin with these ids.
  ASSERT_EQ(std::pair(kept, forgotten), std::pair(1, 2));
  EXPECT_EQ(exported(kept), "keyword,date,value");

  for (const int keyword : {kept, forgotten}) {
    store(keyword, fromIsoString("20240315T142530"), "a,b");
    // The fraction checks that microseconds are exported; a date without any is written without
    // decimals.
    store(keyword, fromIsoString("20241201T000000.042817"), "c");
  }

  EXPECT_EQ(exported(kept), "keyword,date,value\n1,2024-Mar-15 14:25:30,\"a,b\"\n1,2024-Dec-01 00:00:00.042817,c");
  // A keyword without history exports just its last value: "a,b" is gone and c remains.
  EXPECT_EQ(exported(forgotten), "keyword,date,value\n2,2024-Dec-01 00:00:00.042817,c");
  EXPECT_EQ(support::messageOf([&] { exported(99); }), "Keyword id 99 not found in database");
}

TEST_F(ExportData, QuotesOnlyTheValuesThatNeedIt) {
  // Signed numbers such as -3 and +1.5e-3 stay bare. Other texts that begin with =, +, - or @ get
  // an apostrophe and quotes, as a spreadsheet would otherwise read them as formulas. A comma, a
  // quote or a line break asks for quotes alone, with inner quotes doubled.
  const std::pair<const char*, const char*> values[] = {
      {"21.5", "21.5"},
      {"-3", "-3"},
      {"+1.5e-3", "+1.5e-3"},
      {"on off", "on off"},
      {"a'b", "a'b"},
      {"a,b", R"("a,b")"},
      {R"(say "hi")", R"("say ""hi""")"},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"-2+3", R"("'-2+3")"},
      {"+cmd", R"("'+cmd")"},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"-", R"("'-")"},
  };
  const int keyword = addKeyword(EHistoryDepth::kDefault);
  std::string expected = "keyword,date,value";
  for (std::size_t row = 0; row < std::size(values); ++row) {
    // One second apart, so the dates are distinct and follow the order of the table.
    const auto date = fromIsoString("20240315T000000") + boost::posix_time::seconds(static_cast<long>(row));
    store(keyword, date, values[row].first);
    // The line break precedes each row, so the expected text ends without one.
    expected += "\n1," + boost::posix_time::to_simple_string(date) + "," + values[row].second;
  }

  EXPECT_EQ(exported(keyword), expected);
}

TEST_F(ExportData, ReportsOnlyWhenTheWholePercentChanges) {
  const int keyword = addKeyword(EHistoryDepth::kDefault);
  for (int second = 0; second < 140; ++second)
    store(keyword, fromIsoString("20240315T000000") + boost::posix_time::seconds(second), "1");

  exported(keyword);
  // 140 rows bring 70 reports, one for two rows on average; a report for each row would give 140.
  EXPECT_EQ(rowReports, 70);
}

}  // namespace
}  // namespace task::exportData
