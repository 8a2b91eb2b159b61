/*
 * Checks how the acquisition requester stores values, reads histories in pages, computes
 * summaries, merges keywords and purges, on both engines. Values mostly enter through the
 * requester, which also updates the keyword's last value; rows that it would not write itself are
 * inserted by SQL. Summaries build on one another, an hour on the values and longer periods on the
 * summaries below, so the tests compute them shortest first. The long reads and merges are sized
 * so that rows fall on the ends of the pages, and their results are compared with a plain query or
 * a list built by hand.
 */
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "server/database/Transaction.h"
#include "server/database/common/Query.h"
#include "server/database/common/Steps.h"
#include "server/database/common/adapters/HugeDataVectorAdapter.h"
#include "support/database/RequesterSuite.h"

namespace database {
namespace {

class Acquisitions : public CRequesterSuite {
protected:
  // A default time is not-a-date-time and stands for an open bound; a limit of -1 or 0 takes
  // everything. The dates are dropped, so a comparison checks values and their order.
  std::vector<std::string> valuesOf(int keywordId, const boost::posix_time::ptime& from = {},
                                    const boost::posix_time::ptime& to = {}, int limit = -1) const {
    std::vector<std::string> values;
    for (const auto& row : m_acquisitions.getKeywordData(keywordId, from, to, limit))
      values.push_back(row.get<1>());
    return values;
  }

  // The date may be any moment of the period, whose start is what gets stored. The result is null
  // when there is nothing to sum up.
  auto summarise(int keywordId, const SummaryType& type, const std::string& date) {
    return m_acquisitions.saveSummaryData(keywordId, type, at(date));
  }

  // The SQL that inserts summaries by hand further down writes this keyword's id as 1, so it must
  // stay the first keyword added.
  const int m_id = addKeyword("power");
};
INSTANTIATE_ON_BOTH_ENGINES(Acquisitions);

TEST_P(Acquisitions, ASecondValueOfTheSameTimeReplacesTheFirstEvenInATransaction) {
  CTransaction transaction(m_provider);
  // Both values have the same keyword and the same microsecond, so the second takes the row of the
  // first instead of failing as a duplicate, which on PostgreSQL would spoil the whole
  // transaction. The keyword's last value must follow too.
  store(m_id, {{"20240105T100000.250000", "1"}, {"20240105T100000.250000", kHostile}});
  transaction.commit();

  EXPECT_THAT(valuesOf(m_id), ElementsAre(kHostile));
  EXPECT_EQ(m_acquisitions.getAcquisitionByKeywordAndDate(m_id, at("20240105T100000.250000"))->value(), kHostile);
  const auto last = m_keywords.getKeywordLastAcquisition(m_id, true);
  EXPECT_EQ(last->value(), kHostile);
  EXPECT_EQ(last->date(), at("20240105T100000.250000"));
}

TEST_P(Acquisitions, WithoutHistoryOnlyTheLastValueIsKeptAndOnTheBlacklistNothing) {
  const int forgetful =
      addKeyword("forgetful", [](auto& keyword) { keyword.historyDepth = EHistoryDepth::kNoHistory; });
  m_keywords.updateKeywordBlacklistState(m_id, true);

  // Without history the sum still works, because an increment starts from the last value in the
  // keyword's row: 4 + 1 = 5, with no row in Acquisition. A blacklisted keyword answers null and
  // its last value stays NULL.
  EXPECT_EQ(m_acquisitions.saveData(forgetful, "4", at("20240105T100000"))->value(), "4");
  EXPECT_EQ(m_acquisitions.incrementData(forgetful, "1", at("20240105T100001"))->value(), "5");
  EXPECT_FALSE(m_acquisitions.saveData(m_id, "4", at("20240105T100000")));
  EXPECT_FALSE(m_acquisitions.incrementData(m_id, "4", at("20240105T100000")));

  EXPECT_THAT(m_database.rows("SELECT lastAcquisitionValue FROM Keyword ORDER BY id"), ElementsAre("NULL", "5"));
  EXPECT_THAT(m_database.rows("SELECT * FROM Acquisition"), IsEmpty());
}

// The device's keywords come from a cache, so the keyword's row has the last word: a blacklisting that the cache has
// not seen refuses the value, whose row is written with the last value or not at all.
TEST_P(Acquisitions, AValueGoesWithItsLastValueOrNotAtAll) {
  // Answers the acquisition stored for the message's one value, or null when it was refused.
  const auto saveToDevice = [&](const std::string& value, const std::string& date) {
    return m_acquisitions.saveDeviceMessage(1, {"power"}, {{m_id, value, false, true}}, at(date)).at(0).acquisition;
  };
  EXPECT_EQ(saveToDevice(kHostile, "20240105T100000")->value(), kHostile);
  // Plain SQL goes past the requester, so no cache hears of the blacklisting. The next message
  // must be refused by the row itself, leaving the first value in both tables.
  m_database.execute("UPDATE Keyword SET blacklist = 1");
  EXPECT_FALSE(saveToDevice("2", "20240105T100001"));

  EXPECT_THAT(m_database.rows("SELECT date || ' ' || value FROM Acquisition"),
              ElementsAre("20240105T100000 " + kHostile));
  EXPECT_THAT(m_database.rows("SELECT lastAcquisitionDate || ' ' || lastAcquisitionValue FROM Keyword"),
              ElementsAre("20240105T100000 " + kHostile));
}

TEST_P(Acquisitions, IncrementsAddToTheLastValue) {
  // Without a last value the sum starts from zero. This row at 09:00 stays the first of the
  // history throughout the cases.
  EXPECT_EQ(m_acquisitions.incrementData(m_id, "7", at("20240105T090000"))->value(), "7");

  // 0.1 + 0.2 gives 0.3 and not the seventeen digits of a double. Whole numbers are added exactly:
  // 9007199254740993 is 2^53 + 1, which no double holds. Past the largest 64-bit integer the sum
  // turns into a double of fifteen digits. A last value that is not a number, such as "12 kWh" or
  // "nan", counts as zero, so 3 gives 3.
  const std::vector<std::array<std::string, 3>> cases{{"1", "2.5", "3.5"},
                                                      {"0.1", "0.2", "0.3"},
                                                      {"10", " -15 ", "-5"},
                                                      {"+1e2", "+1", "101"},
                                                      {"9007199254740993", "2", "9007199254740995"},
                                                      {"9223372036854775807", "1", "9.22337203685478e+18"},
                                                      {"12 kWh", "3", "3"},
                                                      {"nan", "3", "3"}};
  for (const auto& [last, increment, sum] : cases) {
    // Each case overwrites the same two dates, so the history stays at three rows. From the second
    // case on, 10:00 is stored after 11:00, yet the increment adds to it: the last value is the
    // one written last, whatever its date.
    store(m_id, {{"20240105T100000", last}});
    EXPECT_EQ(m_acquisitions.incrementData(m_id, increment, at("20240105T110000"))->value(), sum);
    EXPECT_THAT(valuesOf(m_id), ElementsAre("7", last, sum));
    EXPECT_EQ(m_keywords.getKeywordLastData(m_id, true), sum);
  }
}

TEST_P(Acquisitions, AnIncrementThatGivesNoNumberChangesNothing) {
  store(m_id, {{"20240105T100000", "1e308"}});
  // An increment is held to more than a last value is: nan counts as zero there but is refused
  // here. The final 1e308 is a number, but 1e308 + 1e308 exceeds the largest double, about
  // 1.8e308.
  for (const char* increment : {"", "abc", "1;", "+-1", "nan", "inf", "1e999", "1e308"})
    EXPECT_THROW(m_acquisitions.incrementData(m_id, increment, at("20240105T110000")), CInvalidParameter) << increment;
  // The refusals must come before anything is written: neither a row at 11:00 nor a new last date
  // may remain.
  EXPECT_THAT(valuesOf(m_id), ElementsAre("1e308"));
  EXPECT_EQ(m_keywords.getKeywordLastAcquisition(m_id, true)->date(), at("20240105T100000"));
}

TEST_P(Acquisitions, IncrementsOfSeveralThreadsAllCount) {
  // Reading the last value and writing the sum must not interleave with the other thread's, or one
  // increment is lost and the total falls below 2 * 25 = 50. All increments have the same date, so
  // the total is read from the keyword and not by counting rows.
  const auto count = [&] {
    for (int step = 0; step < 25; ++step) {
      CTransaction transaction(m_provider);
      m_acquisitions.incrementData(m_id, "1", at("20240105T100000"));
      transaction.commit();
    }
  };
  std::thread other(count);
  count();
  other.join();
  EXPECT_EQ(m_keywords.getKeywordLastData(m_id, true), "50");
}

TEST_P(Acquisitions, SayWhyTheyFail) {
  const int text = addKeyword("text", [](auto& keyword) { keyword.type = EKeywordDataType::kString; });
  const auto time = at("20200131T100000");
  expectFailures<CEmptyResult>(
      {{[&] { m_acquisitions.saveData(99, "1", time); }, "Keyword id 99 not found in database"},
       {[&] { m_acquisitions.removeKeywordData(99); }, "Keyword id 99 not found in database"},
       {[&] { m_acquisitions.incrementData(text, "1", time); }, "The keyword is not numeric, cannot increment data"},
       {[&] { m_acquisitions.getAcquisitionByKeywordAndDate(1, time); },
        "Cannot retrieve acquisition for KeywordId=1 and date=2020-Jan-31 10:00:00  in database"}});
  // A missing date does not read as an open bound here; it fails in Boost's conversion to calendar
  // fields.
  expectFailures<std::out_of_range>({{[&] { m_acquisitions.summaryDataExists(m_id, SummaryType::kDay, {}); },
                                      "tm unable to handle not-a-date-time value"}});
}

TEST_P(Acquisitions, AHistoryLongerThanAReadComesWholeAndInOrder) {
  const auto start = at("20240105T000000");
  const auto second = [&start](int count) { return start + boost::posix_time::seconds(count); };
  std::vector<std::string> values;
  CTransaction transaction(m_provider);
  // emplace_back returns the element just added, so the expected list and the stored value come
  // from the same text. The single transaction spares a commit for each of the 2500 rows.
  for (int count = 0; count < 2500; ++count)
    m_acquisitions.saveData(m_id, values.emplace_back(std::to_string(count)), second(count));
  transaction.commit();

  const auto slice = [&values](std::size_t first, std::size_t end) {
    return std::vector<std::string>(values.begin() + first, values.begin() + end);
  };
  EXPECT_EQ(valuesOf(m_id), values);
  // The limits of 1500 and 2000 must cut exactly where asked, though the rows come in several
  // reads.
  EXPECT_EQ(valuesOf(m_id, {}, {}, 1500), slice(0, 1500));
  EXPECT_EQ(valuesOf(m_id, {}, {}, 2000), slice(0, 2000));
  // Both bounds belong to the range, so seconds 999 to 2001 are the elements up to, but not
  // including, 2002.
  EXPECT_EQ(valuesOf(m_id, second(999), second(2001)), slice(999, 2002));
}

// Four values a second, and another keyword's at the same dates: the pages' ends fall between values of one second,
// and on a whole second, whose date is written without a fraction and sorts before the others of its second.
TEST_P(Acquisitions, AHistoryOfManyPagesIsTheBareQuerysRowsInOrder) {
  const int other = addKeyword("other");
  // Value n lies at n * 250 ms: number 4 falls on 00:00:01 and number 5 on 00:00:01.250000.
  const auto quarter = [](int count) { return at("20240105T000000") + boost::posix_time::milliseconds(250 * count); };
  {
    CTransaction transaction(m_provider);
    for (int count = 0; count < 3000; ++count) {
      m_acquisitions.saveData(m_id, std::to_string(count), quarter(count));
      m_acquisitions.saveData(other, "x", quarter(count));
    }
    transaction.commit();
  }
  // The reference is one query without pages, ordered by the date's text as stored.
  const auto bare = [&](const std::string& range, const std::string& limit = "") {
    return m_database.rows(
        shared::concat("SELECT value FROM Acquisition WHERE keywordId = ", m_id, range, " ORDER BY date", limit));
  };

  EXPECT_EQ(valuesOf(m_id), bare(""));
  EXPECT_EQ(valuesOf(m_id, {}, {}, 1024), bare("", " LIMIT 1024"));
  // The range runs from 250.25 s to 625.5 s and has values on both bounds: 2502 - 1001 + 1 = 1502.
  EXPECT_EQ(valuesOf(m_id, quarter(1001), quarter(2502)),
            bare(shared::concat(" AND date >= '", shared::dateTime::toIsoString(quarter(1001)), "' AND date <= '",
                                shared::dateTime::toIsoString(quarter(2502)), "'")));
  EXPECT_EQ(valuesOf(m_id, quarter(1001), quarter(2502)).size(), 1502u);
  // An end without a start does not narrow the range, so all 3000 values come.
  EXPECT_EQ(valuesOf(m_id, {}, quarter(10)).size(), 3000u);

  std::vector<std::string> exported;
  m_acquisitions.exportAcquisitions(m_id,
                                    [&](const auto&, const std::string& value, int) { exported.push_back(value); });
  EXPECT_EQ(exported, bare(""));
}

TEST_P(Acquisitions, AHistoryIsReadInPagesOfAboutAMebibyte) {
  // With 300,000 characters a value, a mebibyte holds three of them and part of a fourth, so both
  // the forty values and the limit of seven below span several pages.
  const std::string large(300'000, 'x');
  std::vector<std::string> values;
  CTransaction transaction(m_provider);
  for (int count = 0; count < 40; ++count)
    m_acquisitions.saveData(m_id, values.emplace_back(large + std::to_string(count)),
                            at("20240105T000000") + boost::posix_time::seconds(count));
  transaction.commit();

  std::vector<std::string> read;
  m_acquisitions.readKeywordData(m_id, {}, {}, [&](const auto&, const std::string& value) { read.push_back(value); });
  EXPECT_EQ(read, values);
  EXPECT_EQ(valuesOf(m_id, {}, {}, 7).size(), 7u);
}

// The page reader passes a stored date on as its text when that is what toIsoString writes, and otherwise writes it
// as the other reads do: across days, years and fractions, and for dates that the server does not write itself, the
// unreadable last one skipped.
TEST_P(Acquisitions, AHistoryReadAPageAtATimeDatesEachValueAsTheOtherReadsDo) {
  // These go in by SQL because saveData takes a time and not a text. The first two are one instant
  // written in two ways, hence two rows that must both come back. "yesterday" sorts after the
  // digits and is the last row.
  for (const auto* date : {"20231231T235959", "20231231T235959.000000", "20240101T000000", "20240101T000000.000001",
                           "20240229T120000.500000", "20240301T000000", "yesterday"})
    m_database.execute(shared::concat("INSERT INTO Acquisition (date, keywordId, value) VALUES ('", date, "', ", m_id,
                                      ", '", date, "')"));
  std::vector<std::string> expected;
  for (const auto& row : m_acquisitions.getKeywordData(m_id, {}, {}, 0))
    expected.push_back(shared::dateTime::toIsoString(row.get<0>()) + " " + row.get<1>());

  std::vector<std::string> read;
  IAcquisitionRequester::ReadPosition position;
  // The position carries the end of one page to the next call and says when the range is over. The
  // cap of 100 turns a read that makes no progress into a failed comparison instead of an endless
  // loop.
  for (int pages = 0; !position.isOver && pages < 100; ++pages)
    m_acquisitions.readKeywordDataPage(m_id, {}, {}, position, [&](std::string_view date, std::string_view value) {
      read.push_back(shared::concat(date, " ", value));
    });
  // The expected rows are checked against literals first, so that the two readers cannot agree on
  // a wrong answer.
  EXPECT_THAT(expected,
              ElementsAre("20231231T235959 20231231T235959", "20231231T235959 20231231T235959.000000",
                          "20240101T000000 20240101T000000", "20240101T000000.000001 20240101T000000.000001",
                          "20240229T120000.500000 20240229T120000.500000", "20240301T000000 20240301T000000"));
  EXPECT_EQ(read, expected);
}

// The pages of a range hold 1, 2, 4, 8, then 16 values, so they end at its 1st, 3rd, 7th, 15th and 31st rows. There
// stand dates that the server does not write: two that read as a time written otherwise, which must not be read again
// by the page after, and one that cannot be read, which must not end the read.
TEST_P(Acquisitions, AHistoryReadInPagesHoldsEveryReadableRowOnceWhateverTheDatesAtThePagesEnds) {
  // One date for each day from 1 February to 20 March 2024, in order. The list holds the texts as
  // stored, which also serve as the values.
  std::vector<std::string> stored;
  for (auto day = boost::gregorian::date(2024, 2, 1); day <= boost::gregorian::date(2024, 3, 20);
       day += boost::gregorian::days(1))
    stored.push_back(shared::dateTime::toIsoString(boost::posix_time::ptime(day)));
  // The 30th of February fits the format but is no day. It goes before 1 March, where its text
  // sorts.
  stored.insert(std::find(stored.begin(), stored.end(), "20240301T000000"), "20240230T000000");
  // Taken as offsets, and after the insertion, which shifts the elements behind it and invalidates
  // iterators. Counted from 16 February as row 0, 29 February is row 13, the impossible date row
  // 14 and 18 March row 32.
  const auto from = std::find(stored.begin(), stored.end(), "20240216T000000") - stored.begin();
  const auto to = std::find(stored.begin(), stored.end(), "20240318T000000") - stored.begin();
  // Rows 2, 6 and 30 are the 3rd, 7th and 31st of the range. The suffix keeps their instant but
  // makes the text differ from what the server writes, so a page that started again after the
  // rewritten text would meet the stored one once more.
  for (const auto row : {2, 6, 30})
    stored[from + row] += ".000000";
  // Row 14 is the 15th, the end of the fourth page: 1 + 2 + 4 + 8. If the days above change, this
  // stops the test before it checks the wrong places.
  ASSERT_EQ(stored[from + 14], "20240230T000000");
  for (const auto& date : stored)
    m_database.execute(shared::concat("INSERT INTO Acquisition (date, keywordId, value) VALUES ('", date, "', ", m_id,
                                      ", '", date, "')"));

  // The date is expected as the server writes it and the value as stored: row 2 gives
  // "20240218T000000 20240218T000000.000000". The 33 rows of the range give 32 lines.
  std::vector<std::string> expected;
  for (auto row = from; row <= to; ++row) {
    if (stored[row] != "20240230T000000")
      expected.push_back(shared::concat(shared::dateTime::toIsoString(at(stored[row])), " ", stored[row]));
  }
  // Makes lines of any list of date and value tuples. The word template is required because the
  // type of value depends on the lambda's parameter.
  const auto rowsOf = [](const auto& values) {
    std::vector<std::string> rows;
    for (const auto& value : values)
      rows.push_back(
          shared::concat(shared::dateTime::toIsoString(value.template get<0>()), " ", value.template get<1>()));
    return rows;
  };

  std::vector<std::string> pages;
  IAcquisitionRequester::ReadPosition position;
  for (int page = 0; !position.isOver && page < 100; ++page)
    m_acquisitions.readKeywordDataPage(
        m_id, at(stored[from]), at(stored[to]), position,
        [&](std::string_view date, std::string_view value) { pages.push_back(shared::concat(date, " ", value)); });
  EXPECT_EQ(pages, expected);
  EXPECT_EQ(rowsOf(m_acquisitions.getKeywordData(m_id, at(stored[from]), at(stored[to]), 0)), expected);
  // The limit counts rows that can be read: the unreadable 15th takes no place, and twenty still
  // come.
  EXPECT_EQ(rowsOf(m_acquisitions.getKeywordData(m_id, at(stored[from]), at(stored[to]), 20)),
            std::vector<std::string>(expected.begin(), expected.begin() + 20));
  // The third reader hands over times instead of texts and must pass the same page ends.
  std::vector<boost::tuple<boost::posix_time::ptime, std::string>> handed;
  m_acquisitions.readKeywordData(m_id, at(stored[from]), at(stored[to]),
                                 [&](const auto& date, const std::string& value) { handed.emplace_back(date, value); });
  EXPECT_EQ(rowsOf(handed), expected);
}

// A keyword taken off the blacklist, or never on it, keeps its values; what a stop left of a blacklisting or a removal
// goes at the next sweep.
TEST_P(Acquisitions, ValuesGoInStepsOnlyOutsideATransactionAndOfKeywordsGoneOrBlacklisted) {
  const int other = addKeyword("other");
  const int left = addKeyword("left");
  const auto second = [](int count) { return at("20240105T000000") + boost::posix_time::seconds(count); };
  {
    CTransaction transaction(m_provider);
    for (int count = 0; count < 3000; ++count) {
      m_acquisitions.saveData(m_id, "1", second(count));
      m_acquisitions.saveData(other, "2", second(count));
    }
    m_acquisitions.saveData(left, "3", second(0));
    transaction.commit();
  }
  m_keywords.updateKeywordBlacklistState(m_id, true);
  {
    CTransaction transaction(m_provider);
    // Inside a transaction the call removes nothing, even for a blacklisted keyword.
    m_acquisitions.removeValuesInSteps(m_id);
    EXPECT_EQ(valuesOf(m_id).size(), 3000u);
  }
  // This keyword is neither gone nor blacklisted, so the call must leave it whole. The next one
  // works on the blacklisted keyword outside any transaction and empties it.
  m_acquisitions.removeValuesInSteps(other);
  m_acquisitions.removeValuesInSteps(m_id);
  EXPECT_THAT(valuesOf(m_id), IsEmpty());
  EXPECT_EQ(valuesOf(other).size(), 3000u);

  // Off the blacklist again, the keyword accepts values, and the sweep must spare them. Of the
  // other two, one is now gone and one blacklisted, so only "kept" may remain.
  m_keywords.updateKeywordBlacklistState(m_id, false);
  m_acquisitions.saveData(m_id, "kept", second(0));
  m_keywords.removeKeyword(other);
  m_keywords.updateKeywordBlacklistState(left, true);
  m_acquisitions.removeForgottenValues();
  EXPECT_THAT(m_database.rows("SELECT value FROM Acquisition"), ElementsAre("kept"));
}

TEST_P(Acquisitions, RangesIncludeBothBoundsAndComeOldestFirst) {
  const int other = addKeyword("other");
  // Stored out of order, so the sorted answers below cannot come from the order of insertion.
  store(m_id, {{"20240105T120000", "c"}, {"20240105T100000", "a"}, {"20240105T110000", "b"}});
  store(other, {{"20240105T110000", "x"}});

  EXPECT_THAT(valuesOf(m_id, at("20240105T100000"), at("20240105T110000")), ElementsAre("a", "b"));
  EXPECT_THAT(valuesOf(m_id, at("20240105T110000")), ElementsAre("b", "c"));
  // A lone end bound is ignored, as it was for the quarters of a second above; a lone start bound
  // is not.
  EXPECT_THAT(valuesOf(m_id, {}, at("20240105T100000")), ElementsAre("a", "b", "c"));
  EXPECT_THAT(valuesOf(m_id, {}, {}, 1), ElementsAre("a"));

  // The ids found are appended, so the -1 stays in front. Unlike in the reads above, the end of
  // this range is left out: the other keyword's value at exactly 11:00 does not count.
  std::vector<int> keywordIds{-1};
  m_acquisitions.getKeywordsHavingDate(at("20240105T100000"), at("20240105T110000"), keywordIds);
  EXPECT_THAT(keywordIds, ElementsAre(-1, m_id));

  std::string exported;
  // The third argument is the number of values in the whole export, the same at every call: hour
  // 10, value a, total 3 gives "10a3".
  m_acquisitions.exportAcquisitions(m_id, [&](const auto& date, const std::string& value, int total) {
    exported += shared::concat(date.time_of_day().hours(), value, total, " ");
  });
  EXPECT_EQ(exported, "10a3 11b3 12c3 ");
}

TEST_P(Acquisitions, AnHourRunsToJustBeforeTheNextAndCountsOnlyNumbers) {
  // The first value ends a microsecond before the hour and the last one starts the next, so both
  // stay out. "n/a" and "inf" lie inside but are not finite numbers. What remains is (9.5 + 10.5)
  // / 2 = 10, of two values.
  store(m_id, {{"20240105T095959.999999", "-50"},
               {"20240105T100000", "9.5"},
               {"20240105T101000", "n/a"},
               {"20240105T102000", "inf"},
               {"20240105T105959.500000", "10.5"},
               {"20240105T110000", "99"}});
  EXPECT_EQ(summarise(m_id, SummaryType::kHour, "20240105T104217")->count(), 2);
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20240105T100000 10 9.5 10.5 2"));

  // Summing up the hour again replaces its row instead of adding one: (9.5 + 10.5 + 1) / 3 = 7.
  store(m_id, {{"20240105T103000", "1"}});
  summarise(m_id, SummaryType::kHour, "20240105T100000");
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20240105T100000 7 1 10.5 3"));
}

TEST_P(Acquisitions, LongerPeriodsWeighTheOnesBelowByTheirCounts) {
  const std::vector<std::pair<std::string, std::string>> values{{"20240229T000000", "8"},
                                                                {"20240229T003000", "12"},
                                                                {"20240229T230000", "22"},
                                                                {"20240201T000000", "-2"},
                                                                {"20241231T235959", "60"}};
  store(m_id, values);
  // The type is the outer loop, so that all hours exist before the first day is computed, all days
  // before the first month, and so on. Repeated periods just overwrite their row.
  for (const int type : SummaryType().getAllValues()) {
    for (const auto& value : values)
      summarise(m_id, SummaryType(type), value.first);
  }

  // 29 February has 10 from two values and 22 from one: (10 * 2 + 22) / 3 = 14, where a plain mean
  // of the hours would give 16. February is then (-2 + 14 * 3) / 4 = 10, and the year (10 * 4 +
  // 60) / 5 = 20.
  EXPECT_THAT(summariesOf(m_id), ElementsAre("Hour 20240201T000000 -2 -2 -2 1", "Hour 20240229T000000 10 8 12 2",
                                             "Hour 20240229T230000 22 22 22 1", "Hour 20241231T230000 60 60 60 1",
                                             "Day 20240201T000000 -2 -2 -2 1", "Day 20240229T000000 14 8 22 3",
                                             "Day 20241231T000000 60 60 60 1", "Month 20240201T000000 10 -2 22 4",
                                             "Month 20241201T000000 60 60 60 1", "Year 20240101T000000 20 -2 60 5"));
  EXPECT_THAT(m_acquisitions.getExistingSummaryTypes(m_id, at("20240229T235959")),
              ElementsAre(SummaryType::kHour, SummaryType::kDay, SummaryType::kMonth, SummaryType::kYear));
  // No value lies on the 15th, so it has no hour and no day, but its month and year exist through
  // other days.
  EXPECT_THAT(m_acquisitions.getExistingSummaryTypes(m_id, at("20240215T000000")),
              ElementsAre(SummaryType::kMonth, SummaryType::kYear));
  EXPECT_TRUE(m_acquisitions.summaryDataExists(m_id, SummaryType::kMonth, at("20241215T120000")));
  EXPECT_FALSE(m_acquisitions.summaryDataExists(m_id, SummaryType::kMonth, at("20240301T000000")));
  // The days stored at 29 February and 31 December lie in the range, the latter exactly on its
  // end.
  EXPECT_EQ(m_acquisitions.getKeywordDataByDay(m_id, at("20240202T000000"), at("20241231T000000")).size(), 2u);
}

TEST_P(Acquisitions, AMessageRefreshesTheSummariesThatExistForItsOwnTime) {
  store(m_id, {{"20240229T230000", "1"}});
  for (const int type : SummaryType().getAllValues())
    summarise(m_id, SummaryType(type), "20240229T230000");
  // Saves a 3 at the given time and answers the types of the summaries that came back with it.
  const auto refreshedAt = [&](const std::string& date) {
    const auto stored = m_acquisitions.saveMessage({{m_id, "3", false, true}}, at(date));
    std::vector<std::string> types;
    for (const auto& summary : stored.front().summaries)
      types.push_back(summary->type().toString());
    return types;
  };

  // A message refreshes summaries but creates none. Midnight of 1 March finds only the year, as
  // March has no summary; 22:59:59 finds no hour, as only 23h was summed up; 2025 finds nothing.
  EXPECT_THAT(refreshedAt("20240229T235959"), ElementsAre("Hour", "Day", "Month", "Year"));
  EXPECT_THAT(refreshedAt("20240301T000000"), ElementsAre("Year"));
  EXPECT_THAT(refreshedAt("20240229T225959"), ElementsAre("Day", "Month", "Year"));
  EXPECT_THAT(refreshedAt("20250101T000000"), IsEmpty());
  // Only the first message fell into 23h: (1 + 3) / 2 = 2, of two values.
  EXPECT_THAT(summariesOf(m_id), testing::Contains("Hour 20240229T230000 2 1 3 2"));
}

TEST_P(Acquisitions, SummariesKeepManyDigitsAndSurviveHugeValues) {
  // The sum of the last two, 3.2e308, does not fit a double, though their mean does. The first
  // needs twelve digits, more than the six that a default stream or printf would write.
  store(m_id, {{"20240105T100000", "123456789.125"}, {"20240105T110000", "1.5e308"}, {"20240105T110001", "1.7e308"}});
  EXPECT_EQ(summarise(m_id, SummaryType::kHour, "20240105T100000")->avg(), "123456789.125");
  EXPECT_DOUBLE_EQ(std::stod(summarise(m_id, SummaryType::kHour, "20240105T110000")->avg()), 1.6e308);
}

// A blacklisted keyword's values are what its blacklisting has not removed yet.
TEST_P(Acquisitions, WithoutNumbersOrOnTheBlacklistThereIsNoSummary) {
  const int text = addKeyword("text", [](auto& keyword) { keyword.type = EKeywordDataType::kString; });
  const int blacklisted = addKeyword("blacklisted");
  // The values are stored before the blacklisting, since afterwards they would be refused and
  // there would be nothing to ignore.
  store(text, {{"20240105T100000", "1"}});
  store(m_id, {{"20240105T100000", "nan"}});
  store(blacklisted, {{"20240105T100000", "1"}});
  m_keywords.updateKeywordBlacklistState(blacklisted, true);
  EXPECT_FALSE(summarise(blacklisted, SummaryType::kHour, "20240105T100000"));
  EXPECT_FALSE(summarise(text, SummaryType::kHour, "20240105T100000"));
  EXPECT_FALSE(summarise(m_id, SummaryType::kHour, "20240105T100000"));
  // A day without any hour below it is no summary either. All four calls answer null and write no
  // row, rather than one with a count of zero.
  EXPECT_FALSE(summarise(m_id, SummaryType::kDay, "20240105T100000"));
  EXPECT_THAT(m_database.rows("SELECT * FROM AcquisitionSummary"), IsEmpty());
}

TEST_P(Acquisitions, SummariesAsTextAreTheirRecordsInOrder) {
  const auto rows = [&] { return m_acquisitions.getKeywordDataByHourAsText(m_id, {}, {}); };
  EXPECT_EQ(rows(), "[]");

  // SQLite reads a literal beyond the range of a double as infinity, while PostgreSQL takes the
  // word.
  const std::string infinity = GetParam() == support::kSqlite ? "9e999" : "'Infinity'";
  // The later hour goes in first and a day is added, so the answer shows both the ordering and the
  // choice of type. JSON has no infinity, so those cells become null.
  m_database.execute("INSERT INTO AcquisitionSummary VALUES ('Hour', '20240105T110000', 1, " + infinity + ", -1.5, " +
                     infinity + ", 2), ('Hour', '20240105T100000', 1, 2.5, 1.5, 3.5, 2)," +
                     " ('Day', '20240105T000000', 1, 0, 0, 0, 1)");
  EXPECT_EQ(rows(), R"([{"avg":2.5,"min":1.5,"date":"20240105T100000","max":3.5},)"
                    R"({"avg":null,"min":-1.5,"date":"20240105T110000","max":null}])");

  // A row of an unexpected width must leave an empty text behind, not the opening of an array that
  // somebody could pass on.
  common::adapters::CHugeDataVectorAdapter adapter;
  EXPECT_THROW(m_database.engine().queryEntities(&adapter, common::CQuery::customQuery("SELECT 1, 2, 3, 4, 5")),
               CDatabaseException);
  EXPECT_EQ(adapter.getRawResults(), "");

  // A failed query throws; it must not look like the "[]" of a keyword without summaries.
  m_database.execute("DROP TABLE AcquisitionSummary");
  EXPECT_THROW(rows(), CDatabaseException);
}

TEST_P(Acquisitions, MovedRowsReplaceOnlyThoseOfTheSameTypeAndDate) {
  const int target = addKeyword("target");
  store(m_id, {{"20240105T000000", "1"}, {"20240105T020000", "2"}});
  store(target, {{"20240105T000000", "8"}, {"20240105T010000", "9"}});
  summarise(m_id, SummaryType::kHour, "20240105T000000");
  summarise(target, SummaryType::kHour, "20240105T000000");
  summarise(target, SummaryType::kDay, "20240105T000000");

  // Moving a keyword onto itself must change nothing: the values have to be there still for the
  // second move.
  m_acquisitions.moveAllData(m_id, m_id);
  m_acquisitions.moveAllData(m_id, target);

  // At 00h the moved 1 replaces the target's 8, while 01h and 02h have no counterpart and come
  // together.
  EXPECT_THAT(valuesOf(target), ElementsAre("1", "9", "2"));
  // The hour is computed again from the moved 1. The day builds on the hours that have a summary,
  // and 00h is the only one, so the 9 and the 2 do not appear in it.
  EXPECT_THAT(summariesOf(target), ElementsAre("Hour 20240105T000000 1 1 1 1", "Day 20240105T000000 1 1 1 1"));
  EXPECT_THAT(valuesOf(m_id), IsEmpty());
  EXPECT_THAT(summariesOf(m_id), IsEmpty());
}

// The hours of March hold more values than a page of dates that the merge reads.
TEST_P(Acquisitions, AfterAMergeTheSummariesOfThePeriodsOfTheMovedValuesAreThoseOfTheMergedHistory) {
  const int target = addKeyword("target");
  std::vector<std::pair<std::string, std::string>> source{
      {"20240105T100001", "1"}, {"20240105T100003", "3"}, {"20240106T000000", "7"}, {"20240301T010000", "4.5"}};
  // Builds the minutes and seconds digit by digit: 754 gives 1, 2, 3 and 4, so 00:12:34. The last,
  // 999, is 00:16:39, still within the hour.
  for (int second = 0; second < 1000; ++second)
    source.emplace_back(
        shared::concat("20240301T00", second / 600, (second / 60) % 10, (second % 60) / 10, second % 10), "4.5");
  const std::vector<std::pair<std::string, std::string>> own{
      {"20240105T100002", "2"}, {"20240105T100004", "4"}, {"20240105T110000", "10"}, {"20240301T013000", "4.5"}};
  {
    CTransaction transaction(m_provider);
    store(m_id, source);
    store(target, own);
    // Both keywords get their own summaries before the move. Hours in which one of them has no
    // value give it none, such as 6 January for the target.
    for (const int type : SummaryType().getAllValues()) {
      for (const auto* hour :
           {"20240105T100000", "20240105T110000", "20240106T000000", "20240301T000000", "20240301T010000"}) {
        summarise(m_id, SummaryType(type), hour);
        summarise(target, SummaryType(type), hour);
      }
    }
    transaction.commit();
  }
  // Of a period whose values are purged, the moved summary takes the target's place.
  m_database.execute("INSERT INTO AcquisitionSummary VALUES ('Hour', '20230101T000000', " + std::to_string(m_id) +
                     ", 5, 5, 5, 1), ('Hour', '20230101T000000', " + std::to_string(target) + ", 6, 6, 6, 2)");

  m_acquisitions.moveAllData(m_id, target);

  // 5 January at 10h mixes 1, 2, 3 and 4 into 2.5; its day is (2.5 * 4 + 10) / 5 = 4, and January
  // (4 * 5 + 7) / 6 = 4.5. The hour of 2023 has no values to compute from, so it shows the moved 5
  // and not the target's 6.
  EXPECT_THAT(
      summariesOf(target),
      ElementsAre("Hour 20230101T000000 5 5 5 1", "Hour 20240105T100000 2.5 1 4 4", "Hour 20240105T110000 10 10 10 1",
                  "Hour 20240106T000000 7 7 7 1", "Hour 20240301T000000 4.5 4.5 4.5 1000",
                  "Hour 20240301T010000 4.5 4.5 4.5 2", "Day 20240105T000000 4 1 10 5", "Day 20240106T000000 7 7 7 1",
                  "Day 20240301T000000 4.5 4.5 4.5 1002", "Month 20240101T000000 4.5 1 10 6",
                  "Month 20240301T000000 4.5 4.5 4.5 1002", "Year 20240101T000000 4.5 1 10 1008"));
  EXPECT_THAT(summariesOf(m_id), IsEmpty());
}

// The merge reads the moved dates by pages of a thousand. Its first page holds two that cannot be read, the last of
// them at the page's end, and the moved value of the next hour comes after it.
TEST_P(Acquisitions, AMergeRedoesTheSummariesOfTheHoursPastDatesThatItCannotRead) {
  const int target = addKeyword("target");
  std::vector<std::pair<std::string, std::string>> source{{"20240301T010000", "4"}};
  // 998 readable dates and the two inserted below make the thousand of the first page. 20240230
  // sorts before them, and the one with letters after the digits of its hour, so 01h starts the
  // second page.
  for (int second = 0; second < 998; ++second)
    source.emplace_back(
        shared::concat("20240301T00", second / 600, (second / 60) % 10, (second % 60) / 10, second % 10), "4.5");
  {
    CTransaction transaction(m_provider);
    store(m_id, source);
    store(target, {{"20240301T013000", "2"}});
    summarise(target, SummaryType::kHour, "20240301T010000");
    transaction.commit();
  }
  for (const auto* date : {"20240230T000000", "20240301T00zzzz"})
    m_database.execute(
        shared::concat("INSERT INTO Acquisition (date, keywordId, value) VALUES ('", date, "', ", m_id, ", '1')"));

  m_acquisitions.moveAllData(m_id, target);

  // The hour past the page is redone with both values, (4 + 2) / 2 = 3. Hour 00h had no summary on
  // either side and gets none.
  EXPECT_THAT(summariesOf(target), ElementsAre("Hour 20240301T010000 3 2 4 2"));
}

TEST_P(Acquisitions, APurgeStepTakesWholeDatesAndNoSummary) {
  const int other = addKeyword("other");
  for (const int keywordId : {m_id, other})
    store(keywordId, {{"20240101T000000", "1"},
                      {"20240102T000000", "2"},
                      {"20240103T000000", "3"},
                      {"20240104T000000", "4"},
                      {"20240105T000000", "5"}});
  summarise(m_id, SummaryType::kHour, "20240101T000000");

  // Two keywords share each date, so a date counts two values. A step of 1 takes both of the first
  // date, a step of 3 takes two dates, and the next finds only 4 January, as the limit itself is
  // left out.
  EXPECT_EQ(m_acquisitions.purgeAcquisitions(at("20240105T000000"), 0), 0);
  EXPECT_EQ(m_acquisitions.purgeAcquisitions(at("20240105T000000"), 1), 2);
  EXPECT_EQ(m_acquisitions.purgeAcquisitions(at("20240105T000000"), 3), 4);
  EXPECT_EQ(m_acquisitions.purgeAcquisitions(at("20240105T000000"), 3), 2);
  EXPECT_EQ(m_acquisitions.purgeAcquisitions(at("20240105T000000"), 3), 0);
  EXPECT_THAT(valuesOf(m_id), ElementsAre("5"));
  // A step of -1 has no bound and takes everything before the limit.
  EXPECT_EQ(m_acquisitions.purgeAcquisitions(at("20240106T000000"), -1), 2);
  EXPECT_THAT(valuesOf(m_id), IsEmpty());
  EXPECT_EQ(summariesOf(m_id).size(), 1u);
}

TEST_P(Acquisitions, APurgeStepTakesChunkAfterChunkInOneTransactionUntilAnotherWriterWaits) {
  store(m_id, {{"20240101T000000", "1"},
               {"20240102T000000", "2"},
               {"20240103T000000", "3"},
               {"20240104T000000", "4"},
               {"20240105T000000", "5"},
               {"20240106T000000", "6"}});
  // Chunks of one value make each deletion visible on its own: a step of two values below needs
  // two chunks.
  common::CSteps chunks(/*first*/ 1, /*most*/ 1);
  // Kept from step to step: how far this purge has deleted. The later steps start from it and do
  // not look at older rows.
  std::optional<boost::posix_time::ptime> deletedUpTo;
  const auto step = [&](int mostValues, const std::function<bool()>& goesOn) {
    return m_acquisitions.purgeAcquisitionsStep(at("20240106T000000"), chunks, deletedUpTo, mostValues, goesOn);
  };
  const auto always = [] { return true; };

  EXPECT_TRUE(step(2, always));
  EXPECT_THAT(valuesOf(m_id), ElementsAre("3", "4", "5", "6"));
  // The question whether to go on comes after a chunk, so even a constant no lets one value go.
  EXPECT_TRUE(step(10, [] { return false; }));
  EXPECT_THAT(valuesOf(m_id), ElementsAre("4", "5", "6"));

  std::future<void> writer;
  // Zero until the writer's thread has started. It is atomic because one thread writes it while
  // the other polls it.
  std::atomic<pid_t> writerId{0};
  const auto anotherWriterComes = [&] {
    // The step asks again after further chunks, but the writer must be started once.
    if (!writer.valid()) {
      writer = std::async(std::launch::async, [&] {
        writerId = gettid();
        store(m_id, {{"20240107T000000", "7"}});
      });
      // Waits until the writer has either gone to sleep, held up by the step's transaction, or
      // finished. Only then does the step go on, so the outcome does not hang on the speed of the
      // threads.
      EXPECT_TRUE(support::eventually([&] {
        return writerId != 0 &&
               (support::isAsleep(writerId) || writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
      }));
    }
    return true;
  };
  const bool remains = step(10, anotherWriterComes);
  // Collected only after the step has returned: on SQLite the writer cannot finish before that,
  // and waiting for it inside the step would block both.
  writer.get();
  if (GetParam() == support::kSqlite) {
    EXPECT_TRUE(remains) << "SQLite's writer waits for the step's end, which comes after the chunk";
    EXPECT_THAT(valuesOf(m_id), ElementsAre("5", "6", "7"));
  } else {
    EXPECT_FALSE(remains) << "PostgreSQL's writers wait for no step";
    EXPECT_THAT(valuesOf(m_id), ElementsAre("6", "7"));
  }
  // On SQLite this deletes the 5 that the step left; on PostgreSQL nothing is left to do. The
  // value at the limit itself stays on both.
  EXPECT_FALSE(step(10, always));
  EXPECT_THAT(valuesOf(m_id), ElementsAre("6", "7"));

  store(m_id, {{"20231231T000000", "0"}});
  EXPECT_FALSE(step(10, always));
  EXPECT_THAT(valuesOf(m_id), ElementsAre("0", "6", "7")) << "older than what the purge has deleted: the next one's";
  // Forgetting the position makes this a new purge, which starts from the oldest row and so finds
  // the late one.
  deletedUpTo.reset();
  EXPECT_FALSE(step(10, always));
  EXPECT_THAT(valuesOf(m_id), ElementsAre("6", "7"));
}

}  // namespace
}  // namespace database
