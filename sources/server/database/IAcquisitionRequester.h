#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include "server/database/entities/Entities.h"

namespace database {

/// The values of the keywords, and their summaries per hour, day, month and year. It announces nothing, for which see
/// IAcquisitionHistorizer. Any thread may call. A change to a keyword that is not there throws CEmptyResult, a failure
/// of the engine CDatabaseException.
///
/// saveData, incrementData and saveSummaryData take several statements, and leave it to the caller to put a transaction
/// round them: they come in batches, where one each would cost more than their work.
class IAcquisitionRequester {
public:
  using Time = boost::posix_time::ptime;
  using ESummaryType = entities::EAcquisitionSummaryType;
  using Summaries = std::vector<boost::shared_ptr<entities::CAcquisitionSummary>>;
  using ExportFunction = std::function<void(const Time& date, const std::string& value, int totalCount)>;

  virtual ~IAcquisitionRequester() = default;

  /// Sets the keyword's last value and, unless it keeps no history, stores it in place of any value of the same time.
  /// For a blacklisted keyword nothing is written and the result is empty.
  virtual boost::shared_ptr<entities::CAcquisition> saveData(int keywordId, const std::string& data,
                                                             const Time& dataTime) = 0;
  /// As saveData, with the increment added to the last value, which counts as 0 if it is no number. Throws CEmptyResult
  /// for a keyword that is not numeric, and CInvalidParameter for an increment that is no finite number.
  virtual boost::shared_ptr<entities::CAcquisition> incrementData(int keywordId, const std::string& increment,
                                                                  const Time& dataTime) = 0;
  virtual void removeKeywordData(int keywordId) = 0;
  /// Where both keywords have a value or a summary, the moved one wins. The last values stay as they are.
  virtual void moveAllData(int fromKeywordId, int toKeywordId) = 0;
  /// Deletes the values of at most `limit` dates before purgeDate (-1: of all), and returns their number.
  virtual int purgeAcquisitions(const Time& purgeDate, int limit) = 0;

  /// Computes the summary of the period that holds dataTime: an hour from the values that are finite numbers, the other
  /// periods from the summaries one level below. Empty for a keyword that is not numeric or a period without data.
  virtual boost::shared_ptr<entities::CAcquisitionSummary> saveSummaryData(int keywordId, const ESummaryType& curType,
                                                                           const Time& dataTime) = 0;
  virtual bool summaryDataExists(int keywordId, const ESummaryType& curType, const Time& date) const = 0;
  /// The same question for all four periods at once: those that have a summary, the shortest first.
  virtual std::vector<ESummaryType> getExistingSummaryTypes(int keywordId, const Time& date) const = 0;

  /// Append the keywords that have a value, or a summary of this type, from timeFrom to just before timeTo.
  virtual void getKeywordsHavingDate(const Time& timeFrom, const Time& timeTo, std::vector<int>& results) const = 0;
  virtual void getKeywordsHavingSummary(const ESummaryType& type, const Time& timeFrom, const Time& timeTo,
                                        std::vector<int>& results) const = 0;

  /// Throws CEmptyResult if there is none at exactly this time.
  virtual boost::shared_ptr<entities::CAcquisition> getAcquisitionByKeywordAndDate(int keywordId,
                                                                                   const Time& time) const = 0;
  /// Oldest first. The function runs while the database is free, and may throw to end the export.
  virtual void exportAcquisitions(int keywordId, const ExportFunction& exportOneLine) const = 0;

  /// The range reads give the oldest first and include both bounds. Not-a-date-time is no bound, and without a start
  /// the end is ignored as well. A limit below 1 is none.
  virtual std::vector<boost::tuple<Time, std::string>> getKeywordData(int keywordId, const Time& timeFrom,
                                                                      const Time& timeTo, int limit) const = 0;
  virtual Summaries getSummaries(int keywordId, const ESummaryType& type, const Time& timeFrom,
                                 const Time& timeTo) const = 0;
  /// The complete JSON text of the web answer, a failure answer if the read fails.
  virtual std::string getSummariesAsText(int keywordId, const ESummaryType& type, const Time& timeFrom,
                                         const Time& timeTo) const = 0;

  Summaries getKeywordDataByHour(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummaries(keywordId, ESummaryType::kHour, timeFrom, timeTo);
  }
  Summaries getKeywordDataByDay(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummaries(keywordId, ESummaryType::kDay, timeFrom, timeTo);
  }
  Summaries getKeywordDataByMonth(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummaries(keywordId, ESummaryType::kMonth, timeFrom, timeTo);
  }
  Summaries getKeywordDataByYear(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummaries(keywordId, ESummaryType::kYear, timeFrom, timeTo);
  }
  std::string getKeywordDataByHourAsText(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummariesAsText(keywordId, ESummaryType::kHour, timeFrom, timeTo);
  }
  std::string getKeywordDataByDayAsText(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummariesAsText(keywordId, ESummaryType::kDay, timeFrom, timeTo);
  }
  std::string getKeywordDataByMonthAsText(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummariesAsText(keywordId, ESummaryType::kMonth, timeFrom, timeTo);
  }
  std::string getKeywordDataByYearAsText(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummariesAsText(keywordId, ESummaryType::kYear, timeFrom, timeTo);
  }
};

}  // namespace database
