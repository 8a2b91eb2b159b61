#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/date_time/posix_time/time_formatters.hpp>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/FiniteNumber.h"
#include "server/database/common/RowCache.h"
#include "server/database/common/SpaceFloor.h"
#include "server/database/common/Steps.h"
#include "server/database/common/SummaryPeriod.h"
#include "server/database/common/adapters/HugeDataVectorAdapter.h"
#include "server/database/common/adapters/StatisticsAdapter.h"
#include "server/database/common/requesters/MovesUnderWay.h"
#include "server/database/common/requesters/Slices.h"
#include "server/database/common/requesters/Table.h"
#include "server/database/common/requesters/ValueReading.h"
#include "server/database/common/requesters/ValueRemoval.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common::requesters {
namespace {

using boost::posix_time::ptime;
using entities::EAcquisitionSummaryType;
using shared::plugin::vPluginApi::EHistoryDepth;
using shared::plugin::vPluginApi::EKeywordDataType;
using tables::kAcquisition;
using tables::kKeyword;

constexpr auto& kSummary = tables::kAcquisitionSummary;
constexpr auto& kMove = tables::kMoveUnderWay;

constexpr std::size_t kNamesPerRead = 500;  // of keywords, each a parameter of the statement
// A step of a move, as one of a removal: it rewrites as many bytes of values.
constexpr std::size_t kBytesPerMove = 2 << 20;
constexpr int kFirstRowsToMove = 500;
constexpr int kMostRowsToMove = 20'000;

template <typename T>
std::vector<T> distinct(std::vector<T> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// The conditions on dates serve both tables, whose date columns have one name.
Conditions between(Conditions conditions, const ptime& from, const ptime& to) {
  if (from.is_not_a_date_time())
    return conditions;
  conditions.emplace_back(kAcquisition.date, ">=", from);
  if (!to.is_not_a_date_time())
    conditions.emplace_back(kAcquisition.date, "<=", to);
  return conditions;
}

Conditions during(Conditions conditions, const ptime& start, const ptime& end) {
  conditions.emplace_back(kAcquisition.date, ">=", start);
  conditions.emplace_back(kAcquisition.date, "<", end);
  return conditions;
}

Conditions valuesOf(int keywordId) {
  return {{kAcquisition.keywordId, keywordId}};
}

Conditions summariesOf(int keywordId, const EAcquisitionSummaryType& type) {
  return {{kSummary.keywordId, keywordId}, {kSummary.type, type}};
}

Conditions summaryOf(int keywordId, const SummaryPeriod& period) {
  return {{kSummary.type, period.type}, {kSummary.date, period.start}, {kSummary.keywordId, keywordId}};
}

/// `identity` are the columns that tell the rows of one keyword apart.
void moveRows(const CTable& table, const CQuery::CFunction& identity, int fromKeywordId, int toKeywordId) {
  const auto moving = table.select(valuesOf(fromKeywordId), identity);
  table.remove({{kAcquisition.keywordId, toKeywordId}, {CQuery::CFunction("(", identity, ")"), "IN", *moving}});
  table.update({{kAcquisition.keywordId, toKeywordId}}, valuesOf(fromKeywordId));
}

/// The periods of every type that hold the hours, the shortest first, each once.
std::vector<SummaryPeriod> periodsOfHours(const std::vector<ptime>& hours) {
  std::vector<SummaryPeriod> periods;
  for (const auto type : kSummaryTypes) {
    for (const auto& hour : hours) {
      const SummaryPeriod period(type, hour);
      const auto same = [&](const SummaryPeriod& other) { return other.type == type && other.start == period.start; };
      if (std::none_of(periods.begin(), periods.end(), same))
        periods.push_back(period);
    }
  }
  return periods;
}

void appendKeywordIds(const CTable& table, const Conditions& conditions, std::vector<int>& results) {
  adapters::CSingleValueAdapterWithContainer<int> adapter(results);
  table.engine().queryEntities(&adapter, *table.select(conditions, CQuery::distinct(kAcquisition.keywordId)));
}

class CAcquisitionRequester : public IAcquisitionRequester {
public:
  CAcquisitionRequester(const Engine& engine, boost::shared_ptr<IKeywordRequester> keywords,
                        boost::shared_ptr<CRowCache> cache, boost::shared_ptr<CSpaceFloor> floor)
      : m_engine(engine),
        m_keywords(std::move(keywords)),
        m_cache(std::move(cache)),
        m_floor(std::move(floor)),
        m_values(engine, kAcquisition),
        m_summaries(engine, kSummary),
        m_journal(engine, kMove),
        m_reading(engine),
        m_removal(engine),
        m_valueInsert(valueInsert(*engine)),
        m_lastValueAndRow(lastValueAndRow(*engine)) {
    m_moves.learn(readJournal());  // those that a stop left, for the next sweep
  }

  std::vector<StoredValue> saveMessage(std::vector<MessageValue> values, const Time& dataTime) override {
    std::vector<int> ids;
    ids.reserve(values.size());
    for (const auto& value : values)
      ids.push_back(value.keywordId);

    std::map<int, KeywordOfValues> keywords;
    for (auto& [name, keyword] : readKeywords({{kKeyword.id, "IN", distinct(std::move(ids))}}, dataTime))
      keywords.emplace(keyword.id, keyword);

    return storeEach(values, dataTime, [&](std::size_t index) {
      const auto keyword = keywords.find(values[index].keywordId);
      if (keyword == keywords.end()) {
        throw shared::exception::CEmptyResult(
            shared::concat("Keyword id ", values[index].keywordId, " not found in database"));
      }
      return &keyword->second;
    });
  }

  std::vector<StoredValue> saveDeviceMessage(int deviceId, const std::vector<std::string>& keywordNames,
                                             std::vector<MessageValue> values, const Time& dataTime) override {
    if (keywordNames.size() != values.size())
      throw shared::exception::CInvalidParameter("keywordNames : there must be one for each value");
    const auto hour = SummaryPeriod(ESummaryType::kHour, dataTime).start;
    std::vector<std::optional<KeywordOfValues>> keywords;
    keywords.reserve(values.size());
    std::vector<std::string> missing;
    for (const auto& name : keywordNames) {
      keywords.push_back(m_cache->keyword(deviceId, name, hour));
      if (!keywords.back())
        missing.push_back(name);
    }
    if (!missing.empty())
      readMissing(deviceId, keywordNames, distinct(std::move(missing)), dataTime, keywords);

    return storeEach(values, dataTime, [&](std::size_t index) -> const KeywordOfValues* {
      const auto& keyword = keywords[index];
      if (!keyword) {
        throw shared::exception::CEmptyResult(
            shared::concat("Keyword name ", keywordNames[index], " for device ", deviceId, " not found in database"));
      }
      return keyword->blacklist ? nullptr : &*keyword;
    });
  }

  boost::shared_ptr<entities::CAcquisition> saveData(int keywordId, const std::string& data,
                                                     const Time& dataTime) override {
    const auto keyword = m_keywords->getKeywordWithoutLastValue(keywordId);
    return keyword->blacklist() ? nullptr : store(keywordId, keyword->historyDepth(), data, dataTime);
  }

  boost::shared_ptr<entities::CAcquisition> incrementData(int keywordId, const std::string& increment,
                                                          const Time& dataTime) override {
    // Writing the row locks it, or on PostgreSQL two transactions could add to the same total. A keyword that a change
    // removed meanwhile refuses the value.
    if (CTable(m_engine, kKeyword).update({{kKeyword.blacklist, kKeyword.blacklist}}, {{kKeyword.id, keywordId}}) < 1)
      return {};

    const auto keyword = m_keywords->getKeyword(keywordId);
    if (keyword->type() != EKeywordDataType::kNumeric)
      throw shared::exception::CEmptyResult("The keyword is not numeric, cannot increment data");
    if (keyword->blacklist())
      return {};
    return store(keywordId, keyword->historyDepth(), addIncrement(keyword->lastAcquisitionValue(), increment),
                 dataTime);
  }

  void removeKeywordData(int keywordId) override {
    m_cache->change(*m_engine, [&] {
      m_keywords->getKeyword(keywordId);
      m_values.remove(valuesOf(keywordId));
      m_summaries.remove({{kSummary.keywordId, keywordId}});
    });
  }

  void removeKeywordSummaries(int keywordId) override {
    m_cache->change(*m_engine, [&] { m_summaries.remove({{kSummary.keywordId, keywordId}}); });
  }

  void removeValuesInSteps(int keywordId) override { m_removal.removeInSteps(keywordId); }

  void removeForgottenValues() override {
    finishMoves();
    m_removal.removeForgotten([this](int keywordId) { return m_moves.isSource(keywordId); });
  }

  void moveAllData(int fromKeywordId, int toKeywordId) override {
    if (fromKeywordId == toKeywordId)
      return;
    if (!m_engine->transactionIsAlreadyCreated()) {
      {
        CTransaction transaction(*m_engine);
        beginMove(transaction, fromKeywordId, toKeywordId);
        transaction.commit();
      }
      finishMoves();
      return;
    }
    m_cache->change(*m_engine, [&] {
      const auto touched = m_reading.periodsOfValues(fromKeywordId);
      moveRows(m_values, CQuery::CFunction(kAcquisition.date), fromKeywordId, toKeywordId);
      moveRows(m_summaries, CQuery::CFunction(kSummary.type, ", ", kSummary.date), fromKeywordId, toKeywordId);
      // A summary of a period that the moved values joined is made anew from the merged history, the shorter periods
      // first as the longer are made of them; neither keyword's own summary held all of it.
      for (const auto& period : touched) {
        if (m_summaries.contains(summaryOf(toKeywordId, period)))
          summarize(toKeywordId, period.type, period.start);
      }
    });
  }

  // The summaries are few beside the values: they move at once.
  void beginMove(CTransaction& transaction, int fromKeywordId, int toKeywordId) override {
    if (fromKeywordId == toKeywordId)
      return;
    m_cache->change(*m_engine, [&] {
      if (m_journal.contains({{kMove.fromKeywordId, fromKeywordId}}))
        return;
      const auto last =
          m_journal.readValues<int>(*m_journal.select({}, CQuery::CFunction("COALESCE(MAX(position), 0)")));
      m_journal.insertRows({{{kMove.position, last.empty() ? 1 : last.front() + 1},
                             {kMove.fromKeywordId, fromKeywordId},
                             {kMove.toKeywordId, toKeywordId}}});
      moveRows(m_summaries, CQuery::CFunction(kSummary.type, ", ", kSummary.date), fromKeywordId, toKeywordId);
      m_moves.add(fromKeywordId, toKeywordId);
    });
    transaction.atEnd([this, fromKeywordId] {
      try {
        if (!m_journal.contains({{kMove.fromKeywordId, fromKeywordId}}))
          m_moves.forget(fromKeywordId);
      } catch (const std::exception& error) {
        VIRELO_LOG(error) << "Fail to read the moves under way, their reads wait for the next sweep : " << error.what();
      }
    });
  }

  void finishMoves() override {
    if (m_engine->transactionIsAlreadyCreated())
      return;
    const std::lock_guard moving(m_movingMutex);
    for (;;) {
      const auto journal = readJournal();
      m_moves.learn(journal);
      if (journal.empty() || m_engine->isLongWorkStopped())
        return;
      const auto [from, to] = journal.front();
      try {
        if (!finishMove(from, to))
          return;
      } catch (...) {
        // Reads that waited for the next sweep, a day away, would hold their workers all that time.
        m_moves.abandon(from);
        throw;
      }
    }
  }

  int purgeAcquisitions(const Time& purgeDate, int limit) override { return m_removal.purge(purgeDate, limit); }

  bool purgeAcquisitionsStep(const Time& purgeDate, CSteps& chunks, std::optional<Time>& deletedUpTo, int mostValues,
                             const std::function<bool()>& goesOn) override {
    return m_removal.purgeStep(purgeDate, chunks, deletedUpTo, mostValues, goesOn);
  }

  void releaseFreeSpace() override { m_removal.releaseFreeSpace(); }

  boost::shared_ptr<entities::CAcquisitionSummary> saveSummaryData(int keywordId, const ESummaryType& curType,
                                                                   const Time& dataTime) override {
    // A blacklisted keyword's values are on their way out.
    if (const auto keyword = m_keywords->getKeywordWithoutLastValue(keywordId);
        keyword->type() != EKeywordDataType::kNumeric || keyword->blacklist())
      return {};
    if (m_moves.hold(keywordId, {dataTime, curType}))
      return {};
    return summarize(keywordId, curType, dataTime, /*mayCreate*/ true);
  }

  bool summaryDataExists(int keywordId, const ESummaryType& curType, const Time& date) const override {
    return m_summaries.contains(summaryOf(keywordId, SummaryPeriod(curType, date)));
  }

  std::vector<ESummaryType> getExistingSummaryTypes(int keywordId, const Time& date) const override {
    auto types = existingSummaryTypes({keywordId}, date);
    return types.empty() ? std::vector<ESummaryType>() : std::move(types.begin()->second);
  }

  void getKeywordsHavingDate(const Time& timeFrom, const Time& timeTo, std::vector<int>& results) const override {
    appendKeywordIds(m_values, during({}, timeFrom, timeTo), results);
  }

  void getKeywordsHavingSummary(const ESummaryType& type, const Time& timeFrom, const Time& timeTo,
                                std::vector<int>& results) const override {
    appendKeywordIds(m_summaries, during({{kSummary.type, type}}, timeFrom, timeTo), results);
  }

  boost::shared_ptr<entities::CAcquisition> getAcquisitionByKeywordAndDate(int keywordId,
                                                                           const Time& time) const override {
    awaitMove(keywordId);
    return m_values.get({{kAcquisition.keywordId, keywordId}, {kAcquisition.date, time}},
                        "Cannot retrieve acquisition for KeywordId=", keywordId, " and date=", to_simple_string(time),
                        "  in database");
  }

  void exportAcquisitions(int keywordId, const ExportFunction& exportOneLine) const override {
    awaitMove(keywordId);
    m_reading.exportAll(keywordId, exportOneLine);
  }

  std::vector<boost::tuple<Time, std::string>> getKeywordData(int keywordId, const Time& timeFrom, const Time& timeTo,
                                                              int limit) const override {
    awaitMove(keywordId);
    return m_reading.get(keywordId, timeFrom, timeTo, limit);
  }

  void readKeywordData(int keywordId, const Time& timeFrom, const Time& timeTo,
                       const ValueFunction& readOne) const override {
    awaitMove(keywordId);
    m_reading.readAll(keywordId, timeFrom, timeTo, readOne);
  }

  void readKeywordDataPage(int keywordId, const Time& timeFrom, const Time& timeTo, ReadPosition& position,
                           const TextFunction& readOne) const override {
    awaitMove(keywordId);
    m_reading.readNextPage(keywordId, timeFrom, timeTo, position, readOne);
  }

  Summaries getSummaries(int keywordId, const ESummaryType& type, const Time& timeFrom,
                         const Time& timeTo) const override {
    awaitMove(keywordId);
    return m_summaries.list(between(summariesOf(keywordId, type), timeFrom, timeTo), kSummary.date);
  }

  std::string getSummariesAsText(int keywordId, const ESummaryType& type, const Time& timeFrom,
                                 const Time& timeTo) const override {
    awaitMove(keywordId);
    const auto query = m_summaries.select(between(summariesOf(keywordId, type), timeFrom, timeTo));
    adapters::CHugeDataVectorAdapter adapter;
    m_engine->queryEntities(&adapter, query->orderBy(kSummary.date));
    return std::move(adapter).getRawResults();
  }

private:
  /// A read of a move's history or summaries waits for the move's end, but inside a transaction, which the move's steps
  /// would wait for. The summary task's questions of which summaries exist do not wait: its thread also runs the sweep
  /// that finishes the moves that a stop left, and what it would make of the target is held.
  void awaitMove(int keywordId) const {
    if (m_moves.any() && !m_engine->transactionIsAlreadyCreated())
      m_moves.awaitTarget(keywordId, [this] { return m_engine->isLongWorkStopped(); });
  }

  /// The moves under way, in the order that they began.
  std::vector<std::pair<int, int>> readJournal() const {
    const auto query = m_journal.select({}, kMove.fromKeywordId, kMove.toKeywordId);
    std::vector<std::pair<int, int>> moves;
    for (const auto& row :
         m_journal.readTuples<int, int>(query->orderBy(kMove.position, CQuery::kAsc, kMove.fromKeywordId)))
      moves.emplace_back(row.get<0>(), row.get<1>());
    return moves;
  }

  /// Answers whether the move is finished, or was stopped on the way. Its reads go on once the summaries that its
  /// target's values asked for meanwhile are refreshed.
  bool finishMove(int fromKeywordId, int toKeywordId) {
    std::optional<Time> movedUpTo;
    const auto stored = m_journal.readValues<std::string>(*m_journal.select(
        {{kMove.fromKeywordId, fromKeywordId}, {kMove.movedUpTo, "IS NOT", CQuery::CFunction("NULL")}},
        kMove.movedUpTo));
    if (!stored.empty())
      movedUpTo = shared::dateTime::fromIsoString(stored.front());
    CSteps steps(kFirstRowsToMove, kMostRowsToMove);
    while (steps.run([&](int size) { return moveStep(fromKeywordId, toKeywordId, size, movedUpTo); }) > 0) {
      if (m_engine->isLongWorkStopped())
        return false;
    }
    const auto held = m_moves.finish(fromKeywordId);
    try {
      refreshHeld(toKeywordId, held);
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << "Fail to refresh the summaries that values asked for during a move : " << error.what();
    }
    m_moves.release(fromKeywordId);
    return true;
  }

  /// Moves the oldest values left, at most `size` of them and kBytesPerMove but one, in a transaction of its own, and
  /// makes anew the summaries of the periods that no later value can join: values move oldest first, so a period is
  /// over once a step ends past it. `movedUpTo` is the last readable date moved; a step that finds no value left makes
  /// its periods anew and ends the move. Returns the values moved.
  int moveStep(int fromKeywordId, int toKeywordId, int size, std::optional<Time>& movedUpTo) {
    CTransaction transaction(*m_engine, kBytesPerMove);
    // The target's row is taken first, as a value of it takes it.
    CTable(m_engine, kKeyword).update({{kKeyword.blacklist, kKeyword.blacklist}}, {{kKeyword.id, toKeywordId}});
    const auto oldest = m_values.select(ofKeyword(fromKeywordId, std::nullopt, std::nullopt), kAcquisition.date,
                                        CQuery::CFunction("length(", kAcquisition.value, ")"));
    const auto rows = m_values.readTuples<std::string, int>(keywordDateOrder(*oldest).limit(size));
    std::vector<Time> hours;
    if (movedUpTo)
      hours.push_back(SummaryPeriod(ESummaryType::kHour, *movedUpTo).start);
    if (rows.empty()) {
      remakeSummaries(toKeywordId, periodsOfHours(hours), std::nullopt);
      m_journal.remove({{kMove.fromKeywordId, fromKeywordId}});
      transaction.commit();
      return 0;
    }
    std::size_t bytes = 0, taken = 0;
    while (taken < rows.size() &&
           (taken == 0 || bytes + static_cast<std::size_t>(rows[taken].get<1>()) <= kBytesPerMove))
      bytes += static_cast<std::size_t>(rows[taken++].get<1>());
    const auto inRange = [&](int keywordId) {
      return Conditions{{kAcquisition.keywordId, keywordId},
                        {kAcquisition.date, ">=", CSqlExpression::ownText(rows.front().get<0>())},
                        {kAcquisition.date, "<=", CSqlExpression::ownText(rows[taken - 1].get<0>())}};
    };
    auto replaced = inRange(toKeywordId);
    replaced.emplace_back(kAcquisition.date, "IN", *m_values.select(inRange(fromKeywordId), kAcquisition.date));
    m_values.remove(replaced);
    m_values.update({{kAcquisition.keywordId, toKeywordId}}, inRange(fromKeywordId));

    std::optional<Time> lastMoved;
    for (std::size_t row = 0; row < taken; ++row) {
      try {
        lastMoved = shared::dateTime::fromIsoString(rows[row].get<0>());
      } catch (const std::exception& exception) {
        VIRELO_LOG(error) << "Skipping a row that cannot be read : " << exception.what();
        continue;
      }
      const auto hour = SummaryPeriod(ESummaryType::kHour, *lastMoved).start;
      if (hours.empty() || hours.back() != hour)
        hours.push_back(hour);
    }
    if (lastMoved) {
      remakeSummaries(toKeywordId, periodsOfHours(hours), lastMoved);
      movedUpTo = lastMoved;
      m_journal.update({{kMove.movedUpTo, shared::dateTime::toIsoString(*lastMoved)}},
                       {{kMove.fromKeywordId, fromKeywordId}});
    }
    transaction.commit();
    return static_cast<int>(taken);
  }

  /// Of the periods, those that exist and do not hold `open`, the shortest first, from the merged history.
  void remakeSummaries(int keywordId, const std::vector<SummaryPeriod>& periods, const std::optional<Time>& open) {
    for (const auto& period : periods) {
      if (open && SummaryPeriod(period.type, *open).start == period.start)
        continue;
      if (m_summaries.contains(summaryOf(keywordId, period)))
        summarize(keywordId, period.type, period.start);
    }
  }

  /// The refreshes and makings of summaries that the move held, each period once, the shortest first.
  void refreshHeld(int keywordId, const std::vector<CMovesUnderWay::Refresh>& held) {
    if (held.empty())
      return;
    std::map<std::pair<std::size_t, Time>, bool> periods;  // by the type's rank and start: whether it may be made
    for (const auto& refresh : held) {
      for (std::size_t rank = 0; rank < kSummaryTypes.size(); ++rank) {
        const bool made = refresh.made && *refresh.made == kSummaryTypes[rank];
        if (made || !refresh.made)
          periods[{rank, SummaryPeriod(kSummaryTypes[rank], refresh.date).start}] |= made;
      }
    }
    CTransaction transaction(*m_engine);
    CTable(m_engine, kKeyword).update({{kKeyword.blacklist, kKeyword.blacklist}}, {{kKeyword.id, keywordId}});
    for (const auto& [period, mayCreate] : periods) {
      const SummaryPeriod summary(kSummaryTypes[period.first], period.second);
      if (mayCreate || m_summaries.contains(summaryOf(keywordId, summary)))
        summarize(keywordId, summary.type, summary.start, mayCreate);
    }
    transaction.commit();
  }

  /// The keyword is numeric. Unless the summary may be new, it is known to exist, and the kept rows stay.
  boost::shared_ptr<entities::CAcquisitionSummary> summarize(int keywordId, const ESummaryType& curType,
                                                             const Time& dataTime, bool mayCreate = false) {
    const SummaryPeriod period(curType, dataTime);
    adapters::CStatisticsAdapter statistics;
    m_engine->queryEntities(&statistics, *selectSources(keywordId, period));
    if (statistics.count() == 0)
      return {};

    const auto write = [&] {
      const auto query = m_engine->newQuery();
      query->insertOrReplaceInto(kSummary, kSummary.type, kSummary.date, kSummary.keywordId, kSummary.avgValue,
                                 kSummary.minValue, kSummary.maxValue, kSummary.count);
      m_engine->queryStatement(query->values(curType, period.start, keywordId, statistics.average(),
                                             statistics.minimum(), statistics.maximum(), statistics.count()));
      return m_summaries.readFirst(*m_summaries.select(summaryOf(keywordId, period)));
    };
    return mayCreate ? m_cache->change(*m_engine, write) : write();
  }

  /// Those that have a summary for the periods that hold the date, the shortest first, by keyword; one statement for
  /// all the keywords.
  std::map<int, std::vector<ESummaryType>> existingSummaryTypes(const std::vector<int>& keywordIds,
                                                                const Time& date) const {
    const auto query = m_engine->newQuery();
    for (const auto type : kSummaryTypes) {
      if (type != kSummaryTypes.front())
        query->appendUnionAll();
      const SummaryPeriod period(type, date);
      query->append(*m_summaries.select(
          {{kSummary.type, period.type}, {kSummary.date, period.start}, {kSummary.keywordId, "IN", keywordIds}},
          kSummary.keywordId, kSummary.type));
    }
    std::map<int, std::vector<ESummaryType>> types;
    for (const auto& [keywordId, type] : m_summaries.readTuples<int, ESummaryType>(*query))
      types[keywordId].push_back(type);
    for (auto& [keywordId, ofOne] : types)
      std::sort(ofOne.begin(), ofOne.end());
    return types;
  }

  using KeywordOfValues = CRowCache::Keyword;

  /// The keywords that meet the conditions, by name, in one statement, which also tells for each which summaries of the
  /// time exist.
  std::vector<std::pair<std::string, KeywordOfValues>> readKeywords(const Conditions& conditions,
                                                                    const Time& date) const {
    const CTable table(m_engine, kKeyword);
    const auto query = table.select(conditions, kKeyword.id, kKeyword.name, kKeyword.type, kKeyword.blacklist,
                                    kKeyword.historyDepth, summariesOfTheRow(date));
    const auto hour = SummaryPeriod(ESummaryType::kHour, date).start;
    std::vector<std::pair<std::string, KeywordOfValues>> keywords;
    for (auto& row : table.readTuples<int, std::string, EKeywordDataType, bool, EHistoryDepth, int>(*query)) {
      keywords.emplace_back(std::move(row.get<1>()),
                            KeywordOfValues{row.get<0>(), row.get<2>(), row.get<3>(), row.get<4>(), hour,
                                            static_cast<std::uint8_t>(row.get<5>())});
    }
    return keywords;
  }

  /// Reads the device's keywords of the names, a slice at a time, keeps them, and sets them where keywordNames names
  /// them.
  void readMissing(int deviceId, const std::vector<std::string>& keywordNames, const std::vector<std::string>& names,
                   const Time& dataTime, std::vector<std::optional<KeywordOfValues>>& keywords) {
    const auto ticket = m_cache->ticket();
    std::map<std::string, KeywordOfValues, std::less<>> read;
    forEachSlice(names, kNamesPerRead, [&](const std::vector<std::string>& slice) {
      const Conditions ofTheDevice{{kKeyword.deviceId, deviceId}, {kKeyword.name, "IN", slice}};
      for (auto& [name, keyword] : readKeywords(ofTheDevice, dataTime)) {
        m_cache->keep(ticket, deviceId, name, keyword);
        read.emplace(std::move(name), keyword);
      }
    });
    for (std::size_t index = 0; index < keywords.size(); ++index) {
      if (keywords[index])
        continue;
      const auto found = read.find(keywordNames[index]);
      if (found != read.end())
        keywords[index] = found->second;
    }
  }

  /// For readKeywords, the sum of the bits of the summaries that the row's keyword has for the periods that hold the
  /// date, 1 for the hour's and on to 8 for the year's. It is built once an hour, as building it costs more than
  /// running it.
  CQuery::CFunction summariesOfTheRow(const Time& date) const {
    const SummaryPeriod hour(ESummaryType::kHour, date);
    {
      const std::lock_guard lock(m_summariesOfTheRowMutex);
      if (m_summariesOfTheRow && m_summariesOfTheRow->first == hour.start)
        return m_summariesOfTheRow->second;
    }
    const auto idOfTheRow = CQuery::CFunction::fromSql(shared::concat(kKeyword.getName(), '.', kKeyword.id.getName()));
    const auto summaryExists = [&](int bit) {
      const SummaryPeriod period(kSummaryTypes[bit], date);
      const auto summary = m_summaries.select(
          {{kSummary.type, period.type}, {kSummary.date, period.start}, {kSummary.keywordId, idOfTheRow}},
          CQuery::CFunction("1"));
      return CQuery::CFunction("CASE WHEN EXISTS ", *summary, " THEN ", 1 << bit, " ELSE 0 END");
    };
    static_assert(kSummaryTypes.size() == 4);
    CQuery::CFunction summaries("(", summaryExists(0), " + ", summaryExists(1), " + ", summaryExists(2), " + ",
                                summaryExists(3), ")");
    const std::lock_guard lock(m_summariesOfTheRowMutex);
    m_summariesOfTheRow.emplace(hour.start, summaries);
    return summaries;
  }

  /// A result for each value, in their order. `keywordOf(index)` answers the value's keyword, or null for a value that
  /// is left out with an empty result.
  template <typename KeywordOf>
  std::vector<StoredValue> storeEach(std::vector<MessageValue>& values, const Time& dataTime,
                                     const KeywordOf& keywordOf) {
    std::vector<StoredValue> stored;
    stored.reserve(values.size());
    std::uint64_t unasked = values.size();
    for (std::size_t index = 0; index < values.size(); ++index) {
      const KeywordOfValues* keyword = keywordOf(index);
      stored.push_back(keyword ? storeValue(*keyword, values[index], dataTime, unasked) : StoredValue{});
    }
    return stored;
  }

  /// The room on the disk is asked for once a message, by the first value that needs it, as asking takes a system call;
  /// it asks for the values of the message that have not asked yet, which a refusal counts.
  StoredValue storeValue(const KeywordOfValues& keyword, MessageValue& value, const Time& dataTime,
                         std::uint64_t& unasked) {
    StoredValue result;
    if (value.isIncrement) {
      result.acquisition = incrementData(keyword.id, value.data, dataTime);
    } else if (!keyword.blacklist) {
      result.acquisition = store(keyword.id, keyword.historyDepth, std::move(value.data), dataTime,
                                 /*valuesAskingForRoom*/ std::exchange(unasked, 0));
    }
    if (!result.acquisition || !value.refreshesSummaries || keyword.type != EKeywordDataType::kNumeric ||
        m_moves.hold(keyword.id, {dataTime, std::nullopt}))
      return result;
    for (std::size_t bit = 0; bit < kSummaryTypes.size(); ++bit) {
      if (keyword.summaries & (1 << bit)) {
        if (auto summary = summarize(keyword.id, kSummaryTypes[bit], dataTime))
          result.summaries.push_back(std::move(summary));
      }
    }
    return result;
  }

  boost::shared_ptr<entities::CAcquisition> store(int keywordId, const EHistoryDepth& historyDepth, std::string value,
                                                  const Time& date, std::uint64_t valuesAskingForRoom = 1) const {
    if (m_floor && valuesAskingForRoom > 0)
      m_floor->requireRoom(valuesAskingForRoom);
    // The keyword's row is taken first, so that a change of the keyword that began meanwhile has ended, and the cached
    // record is checked against the row.
    const auto storedDate = shared::dateTime::toIsoString(date);
    if (historyDepth != EHistoryDepth::kNoHistory && m_lastValueAndRow) {
      if (m_engine->queryBoundStatement(
              m_lastValueAndRow->withValues({{storedDate, /*isShown*/ true}, value, keywordId})) < 1)
        return {};
    } else {
      if (!m_keywords->updateLastValue(keywordId, storedDate, value))
        return {};
      if (historyDepth != EHistoryDepth::kNoHistory) {
        const auto insert = m_valueInsert.withValues({{storedDate, /*isShown*/ true}, keywordId, value});
        requireChange(m_engine->queryBoundStatement(insert), "Fail to insert new data");
      }
    }

    auto acquisition = boost::make_shared<entities::CAcquisition>();
    acquisition->date = date;
    acquisition->keywordId = keywordId;
    acquisition->value = std::move(value);
    return acquisition;
  }

  // Every value stored runs it, and building it costs more than running it: it is built once, then given the values.
  static CSqlExpression valueInsert(IDatabaseRequester& engine) {
    auto query = engine.newQuery();
    query->insertOrReplaceInto(kAcquisition, kAcquisition.date, kAcquisition.keywordId, kAcquisition.value);
    return query->values(0, 0, 0).statement();
  }

  // Where each statement is a round trip, the keyword's last value and the value's row are one statement, which writes
  // the row only when the keyword took the value; the keyword's row is still taken first. Of the date, the value, then
  // the keyword's id, as updateLastValue takes them.
  static std::optional<CSqlExpression> lastValueAndRow(IDatabaseRequester& engine) {
    if (!engine.supportUpdateInWith())
      return std::nullopt;
    auto lastValue = engine.newQuery();
    lastValue->update(kKeyword).set({{kKeyword.lastAcquisitionDate, 0}, {kKeyword.lastAcquisitionValue, 0}});
    lastValue->where(kKeyword.id, "=", 0).andWhere(kKeyword.blacklist, "=", CQuery::CFunction("0"));
    lastValue->appendText(shared::concat(" RETURNING ", kKeyword.id.getName(), ", ",
                                         kKeyword.lastAcquisitionDate.getName(), ", ",
                                         kKeyword.lastAcquisitionValue.getName()));
    auto query = engine.newQuery();
    query->with({{"taken", *lastValue}})
        .insertOrReplaceInto(kAcquisition, kAcquisition.date, kAcquisition.keywordId, kAcquisition.value)
        .select(kKeyword.lastAcquisitionDate, kKeyword.id, kKeyword.lastAcquisitionValue)
        .from(CDatabaseTable("taken"));
    return query->statement();
  }

  CTable::Query selectSources(int keywordId, const SummaryPeriod& period) const {
    if (period.isHour())
      return m_values.select(during(valuesOf(keywordId), period.start, period.end), kAcquisition.value);
    return m_summaries.select(during(summariesOf(keywordId, period.sourceType()), period.start, period.end),
                              kSummary.avgValue, kSummary.minValue, kSummary.maxValue, kSummary.count);
  }

  const Engine m_engine;
  const boost::shared_ptr<IKeywordRequester> m_keywords;
  const boost::shared_ptr<CRowCache> m_cache;
  const boost::shared_ptr<CSpaceFloor> m_floor;
  const CEntityTable<entities::CAcquisition> m_values;
  const CEntityTable<entities::CAcquisitionSummary> m_summaries;
  const CTable m_journal;
  const CValueReading m_reading;
  const CValueRemoval m_removal;
  const CSqlExpression m_valueInsert;  // of the date, the keyword's id, then the value
  const std::optional<CSqlExpression> m_lastValueAndRow;

  mutable CMovesUnderWay m_moves;
  std::mutex m_movingMutex;  // held by the one caller that moves

  mutable std::mutex m_summariesOfTheRowMutex;                                    // guards m_summariesOfTheRow
  mutable std::optional<std::pair<Time, CQuery::CFunction>> m_summariesOfTheRow;  // of the hour that starts then
};

}  // namespace

boost::shared_ptr<IAcquisitionRequester> makeAcquisitionRequester(const Engine& engine,
                                                                  const boost::shared_ptr<IKeywordRequester>& keywords,
                                                                  boost::shared_ptr<CRowCache> cache,
                                                                  boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CAcquisitionRequester>(engine, keywords, std::move(cache), std::move(floor));
}

}  // namespace database::common::requesters
