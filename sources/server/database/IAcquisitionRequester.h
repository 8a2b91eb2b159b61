#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include "server/database/entities/Entities.h"

namespace database {

class CTransaction;
namespace common {
class CSteps;
}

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
  using ValueFunction = std::function<void(const Time& date, const std::string& value)>;
  /// The date as shared::dateTime::toIsoString writes it; both texts are valid during the call alone.
  using TextFunction = std::function<void(std::string_view date, std::string_view value)>;

  /// A value of one message, for saveMessage.
  struct MessageValue {
    int keywordId;
    std::string data;
    bool isIncrement;
    bool refreshesSummaries;  // false for a value that keeps no history
  };
  struct StoredValue {
    boost::shared_ptr<entities::CAcquisition> acquisition;  // empty for a blacklisted keyword
    Summaries summaries;                                    // those refreshed, the shortest period first
  };

  virtual ~IAcquisitionRequester() = default;

  /// The values of one message, all of one time: each stored as saveData or incrementData would, and then the summaries
  /// of that time that exist refreshed, as saveSummaryData would. The keywords, and which of their summaries exist, are
  /// read once for the whole message. The results are in the order of the values, and take their texts.
  virtual std::vector<StoredValue> saveMessage(std::vector<MessageValue> values, const Time& dataTime) = 0;
  /// The same for the values of one device that name their keywords, one name for each value, whose ids are ignored.
  /// The keywords are read by their names, in the same statements. A blacklisted keyword's value is left out, with an
  /// empty result; a name that the device has no keyword of throws CEmptyResult.
  virtual std::vector<StoredValue> saveDeviceMessage(int deviceId, const std::vector<std::string>& keywordNames,
                                                     std::vector<MessageValue> values, const Time& dataTime) = 0;

  /// Sets the keyword's last value and, unless it keeps no history, stores it in place of any value of the same time.
  /// For a blacklisted keyword nothing is written and the result is empty.
  virtual boost::shared_ptr<entities::CAcquisition> saveData(int keywordId, const std::string& data,
                                                             const Time& dataTime) = 0;
  /// As saveData, with the increment added to the last value, which counts as 0 if it is no number. Throws CEmptyResult
  /// for a keyword that is not numeric, and CInvalidParameter for an increment that is no finite number.
  virtual boost::shared_ptr<entities::CAcquisition> incrementData(int keywordId, const std::string& increment,
                                                                  const Time& dataTime) = 0;
  /// The values and summaries of the keyword, at once.
  virtual void removeKeywordData(int keywordId) = 0;
  /// Of a keyword whose values are to go once it is removed, by removeValuesInSteps.
  virtual void removeKeywordSummaries(int keywordId) = 0;
  /// The values of a keyword that is gone or blacklisted, a bounded number a step, each a turn of its own at the
  /// database, then their room goes back to the file system; a keyword taken off the blacklist keeps what is left.
  /// Inside a transaction it does nothing, for the values must stay if the transaction is rolled back: the caller
  /// calls it again once it has committed.
  virtual void removeValuesInSteps(int keywordId) = 0;
  /// Finishes the moves under way, then removes in steps the values of the keywords that are gone or blacklisted,
  /// which a stop during removeValuesInSteps leaves, but those of a keyword whose move is under way.
  virtual void removeForgottenValues() = 0;
  /// Where both keywords have a value of one date, the moved one wins. The summaries of the periods that hold moved
  /// values are made anew from the merged history; of any other period, the moved summary wins. The last values stay
  /// as they are. Inside a transaction it is all done there; outside, it is beginMove and finishMoves.
  virtual void moveAllData(int fromKeywordId, int toKeywordId) = 0;
  /// The same move in steps, for a keyword that the caller's transaction removes, so that it takes no further value:
  /// the transaction moves the summaries and records the move as under way, and finishMoves, which the caller calls
  /// once the transaction has ended, then moves the values a step at a time. From now until the move is finished, a
  /// read of the target's history or summaries outside a transaction waits for it (but summaryDataExists and
  /// getExistingSummaryTypes), and the target's values refresh its
  /// summaries at the end of the move rather than on the way. A keyword whose move is under way already moves nothing
  /// more.
  virtual void beginMove(CTransaction& transaction, int fromKeywordId, int toKeywordId) = 0;
  /// Finishes the moves under way, in the order that they began, each step a turn of its own at the database that makes
  /// way for other writers; also those that a stop left, and forgets those that a rollback undid. Inside a transaction
  /// it does nothing. One caller at a time moves; a second waits for it. A failure leaves the rest to the next call.
  virtual void finishMoves() = 0;
  /// Deletes the values of at most `limit` dates before purgeDate (-1: of all), and returns their number.
  virtual int purgeAcquisitions(const Time& purgeDate, int limit) = 0;
  /// A step of the purge, in one transaction: purgeAcquisitions again and again, each time of the size that `chunks`
  /// gives and adapts to the time it took, until one deletes fewer values than it was given, `mostValues` are deleted,
  /// another writer waits for the database or `goesOn` answers false. Answers whether values before purgeDate may
  /// remain. Deleting more a commit writes the pages that each commit rewrites (those of the indexes, where every
  /// keyword's oldest values lie) fewer times; a writer that comes waits for one chunk and the commit.
  ///
  /// Each chunk looks only after `deletedUpTo`, which moves on to the last date that it deleted, and is kept from one
  /// step to the next: PostgreSQL keeps the index entries of deleted rows until a vacuum, and a chunk that looked from
  /// the oldest value would pass over all of them again. A value older than it that comes meanwhile waits for the next
  /// purge.
  virtual bool purgeAcquisitionsStep(const Time& purgeDate, common::CSteps& chunks, std::optional<Time>& deletedUpTo,
                                     int mostValues, const std::function<bool()>& goesOn) = 0;
  /// Gives the room that removed values leave in the database back to the file system, in steps, each a turn of its
  /// own; inside a transaction it does nothing.
  virtual void releaseFreeSpace() = 0;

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
  /// The same range, handed over one value at a time while the database is free, so that only a page of about a MiB of
  /// the values is held at once. The function may throw to end the read.
  virtual void readKeywordData(int keywordId, const Time& timeFrom, const Time& timeTo,
                               const ValueFunction& readOne) const = 0;
  /// Where a read of a range a page at a time stands; a new one is at the range's start.
  struct ReadPosition {
    std::optional<std::string> last;  // the stored date of the last row read, handed over or left out as unreadable
    std::size_t pageSize = 1;         // values asked for by the next page; grows as their sizes allow
    bool isOver = false;
  };
  /// The next page of the same range, of about a MiB of values, in a turn of its own at the database, for a reader
  /// that takes its time between the pages (an answer sent as it is read). Moves the position on. The function runs
  /// during the turn, as each row is read, so it must wait for nobody; it may throw to end the read.
  virtual void readKeywordDataPage(int keywordId, const Time& timeFrom, const Time& timeTo, ReadPosition& position,
                                   const TextFunction& readOne) const = 0;
  virtual Summaries getSummaries(int keywordId, const ESummaryType& type, const Time& timeFrom,
                                 const Time& timeTo) const = 0;
  /// The JSON array of the summaries' records, oldest first, as text.
  virtual std::string getSummariesAsText(int keywordId, const ESummaryType& type, const Time& timeFrom,
                                         const Time& timeTo) const = 0;

  Summaries getKeywordDataByDay(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummaries(keywordId, ESummaryType::kDay, timeFrom, timeTo);
  }
  std::string getKeywordDataByHourAsText(int keywordId, const Time& timeFrom, const Time& timeTo) const {
    return getSummariesAsText(keywordId, ESummaryType::kHour, timeFrom, timeTo);
  }
};

}  // namespace database
