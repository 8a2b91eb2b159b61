#include <algorithm>
#include <iterator>
#include <limits>

#include <boost/date_time/posix_time/time_formatters.hpp>

#include "server/database/DatabaseException.h"
#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/FiniteNumber.h"
#include "server/database/common/SummaryPeriod.h"
#include "server/database/common/adapters/HugeDataVectorAdapter.h"
#include "server/database/common/adapters/StatisticsAdapter.h"
#include "server/database/common/requesters/Table.h"

namespace database::common::requesters {
namespace {

using boost::posix_time::ptime;
using entities::EAcquisitionSummaryType;
using shared::plugin::vPluginApi::EHistoryDepth;
using shared::plugin::vPluginApi::EKeywordDataType;
using tables::kAcquisition;
using tables::kKeyword;

constexpr auto& kSummary = tables::kAcquisitionSummary;

constexpr std::size_t kValuesPerRead = 1000;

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

void appendKeywordIds(const CTable& table, const Conditions& conditions, std::vector<int>& results) {
  adapters::CSingleValueAdapterWithContainer<int> adapter(results);
  table.engine().queryEntities(&adapter, *table.select(conditions, CQuery::distinct(kAcquisition.keywordId)));
}

class CAcquisition : public IAcquisitionRequester {
public:
  CAcquisition(const Engine& engine, boost::shared_ptr<IKeywordRequester> keywords)
      : m_engine(engine),
        m_keywords(std::move(keywords)),
        m_values(engine, kAcquisition),
        m_summaries(engine, kSummary) {}

  boost::shared_ptr<entities::CAcquisition> saveData(int keywordId, const std::string& data,
                                                     const Time& dataTime) override {
    const auto keyword = m_keywords->getKeywordWithoutLastValue(keywordId);
    return keyword->blacklist() ? nullptr : store(*keyword, data, dataTime);
  }

  boost::shared_ptr<entities::CAcquisition> incrementData(int keywordId, const std::string& increment,
                                                          const Time& dataTime) override {
    // Writing the row locks it, or on PostgreSQL two transactions could add to the same total.
    CTable(m_engine, kKeyword).update({{kKeyword.blacklist, kKeyword.blacklist}}, {{kKeyword.id, keywordId}});

    const auto keyword = m_keywords->getKeyword(keywordId);
    if (keyword->type() != EKeywordDataType::kNumeric)
      throw shared::exception::CEmptyResult("The keyword is not numeric, cannot increment data");
    if (keyword->blacklist())
      return {};
    return store(*keyword, addIncrement(keyword->lastAcquisitionValue(), increment), dataTime);
  }

  void removeKeywordData(int keywordId) override {
    CTransaction transaction(*m_engine);
    m_keywords->getKeyword(keywordId);
    m_values.remove(valuesOf(keywordId));
    m_summaries.remove({{kSummary.keywordId, keywordId}});
    transaction.commit();
  }

  void moveAllData(int fromKeywordId, int toKeywordId) override {
    if (fromKeywordId == toKeywordId)
      return;
    CTransaction transaction(*m_engine);
    moveRows(m_values, CQuery::CFunction(kAcquisition.date), fromKeywordId, toKeywordId);
    moveRows(m_summaries, CQuery::CFunction(kSummary.type, ", ", kSummary.date), fromKeywordId, toKeywordId);
    transaction.commit();
  }

  int purgeAcquisitions(const Time& purgeDate, int limit) override {
    const Conditions outdated{{kAcquisition.date, "<", purgeDate}};
    if (limit < 0)
      return m_values.remove(outdated);
    return m_values.remove({{kAcquisition.date, "IN", m_values.select(outdated, kAcquisition.date)->limit(limit)}});
  }

  boost::shared_ptr<entities::CAcquisitionSummary> saveSummaryData(int keywordId, const ESummaryType& curType,
                                                                   const Time& dataTime) override {
    if (m_keywords->getKeywordWithoutLastValue(keywordId)->type() != EKeywordDataType::kNumeric)
      return {};

    const SummaryPeriod period(curType, dataTime);
    adapters::CStatisticsAdapter statistics;
    m_engine->queryEntities(&statistics, *selectSources(keywordId, period));
    if (statistics.count() == 0)
      return {};

    const auto query = m_engine->newQuery();
    query->insertOrReplaceInto(kSummary, kSummary.type, kSummary.date, kSummary.keywordId, kSummary.avgValue,
                               kSummary.minValue, kSummary.maxValue, kSummary.count);
    m_engine->queryStatement(query->values(curType, period.start, keywordId, statistics.average(), statistics.minimum(),
                                           statistics.maximum(), statistics.count()));
    return m_summaries.readFirst(*m_summaries.select(summaryOf(keywordId, period)));
  }

  bool summaryDataExists(int keywordId, const ESummaryType& curType, const Time& date) const override {
    return m_summaries.contains(summaryOf(keywordId, SummaryPeriod(curType, date)));
  }

  std::vector<ESummaryType> getExistingSummaryTypes(int keywordId, const Time& date) const override {
    const auto query = m_engine->newQuery();
    for (const auto type : kSummaryTypes) {
      if (type != kSummaryTypes.front())
        query->appendUnionAll();
      query->append(*m_summaries.select(summaryOf(keywordId, SummaryPeriod(type, date)), kSummary.type));
    }
    auto types = m_summaries.readValues<ESummaryType>(*query);
    std::sort(types.begin(), types.end());
    return types;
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
    return m_values.get({{kAcquisition.keywordId, keywordId}, {kAcquisition.date, time}},
                        "Cannot retrieve acquisition for KeywordId=", keywordId, " and date=", to_simple_string(time),
                        "  in database");
  }

  void exportAcquisitions(int keywordId, const ExportFunction& exportOneLine) const override {
    const auto values = getKeywordData(keywordId, Time(), Time(), /*limit*/ 0);
    for (const auto& value : values)
      exportOneLine(value.get<0>(), value.get<1>(), static_cast<int>(values.size()));
  }

  // A page at a time, each its own turn at the database, so that a long history keeps no one else waiting.
  std::vector<boost::tuple<Time, std::string>> getKeywordData(int keywordId, const Time& timeFrom, const Time& timeTo,
                                                              int limit) const override {
    const auto wanted = limit > 0 ? static_cast<std::size_t>(limit) : std::numeric_limits<std::size_t>::max();
    std::vector<boost::tuple<Time, std::string>> values;
    for (;;) {
      auto conditions = between(valuesOf(keywordId), timeFrom, timeTo);
      if (!values.empty())
        conditions.emplace_back(kAcquisition.date, ">", values.back().get<0>());
      const auto pageSize = std::min(kValuesPerRead, wanted - values.size());
      const auto query = m_values.select(conditions, kAcquisition.date, kAcquisition.value);
      query->orderBy(kAcquisition.date).limit(static_cast<int>(pageSize));
      auto page = m_values.readTuples<Time, std::string>(*query);
      values.insert(values.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      if (page.size() < pageSize || values.size() == wanted)
        return values;
    }
  }

  Summaries getSummaries(int keywordId, const ESummaryType& type, const Time& timeFrom,
                         const Time& timeTo) const override {
    return m_summaries.list(between(summariesOf(keywordId, type), timeFrom, timeTo), kSummary.date);
  }

  std::string getSummariesAsText(int keywordId, const ESummaryType& type, const Time& timeFrom,
                                 const Time& timeTo) const override {
    const auto query = m_summaries.select(between(summariesOf(keywordId, type), timeFrom, timeTo));
    try {
      adapters::CHugeDataVectorAdapter adapter;
      m_engine->queryEntities(&adapter, query->orderBy(kSummary.date));
      return std::move(adapter).getRawResults();
    } catch (const CDatabaseException& error) {
      return adapters::CHugeDataVectorAdapter::failureAnswer(error.what());
    }
  }

private:
  boost::shared_ptr<entities::CAcquisition> store(const entities::CKeyword& keyword, const std::string& value,
                                                  const Time& date) const {
    m_keywords->updateLastValue(keyword.id(), date, value);
    if (keyword.historyDepth() != EHistoryDepth::kNoHistory) {
      const auto query = m_engine->newQuery();
      query->insertOrReplaceInto(kAcquisition, kAcquisition.date, kAcquisition.keywordId, kAcquisition.value);
      requireChange(m_engine->queryStatement(query->values(date, keyword.id(), value)), "Fail to insert new data");
    }

    auto acquisition = boost::make_shared<entities::CAcquisition>();
    acquisition->date = date;
    acquisition->keywordId = keyword.id();
    acquisition->value = value;
    return acquisition;
  }

  CTable::Query selectSources(int keywordId, const SummaryPeriod& period) const {
    if (period.isHour())
      return m_values.select(during(valuesOf(keywordId), period.start, period.end), kAcquisition.value);
    return m_summaries.select(during(summariesOf(keywordId, period.sourceType()), period.start, period.end),
                              kSummary.avgValue, kSummary.minValue, kSummary.maxValue, kSummary.count);
  }

  const Engine m_engine;
  const boost::shared_ptr<IKeywordRequester> m_keywords;
  const CEntityTable<entities::CAcquisition> m_values;
  const CEntityTable<entities::CAcquisitionSummary> m_summaries;
};

}  // namespace

boost::shared_ptr<IAcquisitionRequester> makeAcquisitionRequester(
    const Engine& engine, const boost::shared_ptr<IKeywordRequester>& keywords) {
  return boost::make_shared<CAcquisition>(engine, keywords);
}

}  // namespace database::common::requesters
