/*
 * Stores keywords and reads them back as records, JSON pages, raw field values or last values
 * alone. Adding, removing and blacklisting run inside the row cache's change(), while friendly
 * names and last values are written straight to the table. Reads choose their columns through a
 * select function and their path by the size of the request: find() for one row, list() for pages
 * by id, readIn() for slices of a list of values. Last values have a path of their own,
 * forEachLastData(), which hands rows to a callback without building records. The update of a last
 * value is prepared in the constructor and only given its values afterwards.
 */
#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "server/database/IKeywordRequester.h"
#include "server/database/Transaction.h"
#include "server/database/common/RowCache.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "server/database/common/requesters/Slices.h"
#include "server/database/common/requesters/Table.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common::requesters {
namespace {

using tables::kKeyword;

// Bounds the list of values in one statement, far under what either engine takes.
constexpr std::size_t kNamesPerQuery = 500;
// Bounds the time for which a long list keeps the database from the others.
constexpr int kKeywordsPerRead = 1000;

// Compares names and their order, never the values. Rows written by one statement share one list
// of columns, so addKeywords() uses this to tell when a new statement must begin.
bool namesTheSameColumns(const CTable::Row& left, const CTable::Row& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const auto& one, const auto& other) { return one.first.getName() == other.first.getName(); });
}

// An empty list adds no condition and so leaves the column free, where an IN over nothing would
// match no row.
template <typename T>
void restrictTo(Conditions& conditions, const CDatabaseColumn& column, const std::vector<T>& values) {
  if (!values.empty())
    conditions.emplace_back(column, "IN", values);
}

class CKeywordRequester : public IKeywordRequester {
public:
  CKeywordRequester(const Engine& engine, boost::shared_ptr<CRowCache> cache)
      : m_keywords(engine, kKeyword), m_cache(std::move(cache)), m_lastValueUpdate(lastValueUpdate(*engine)) {}

  // A keyword already stored under the same device and name is left as it is, without an error.
  // The check and the insert both run inside change().
  void addKeyword(const entities::CKeyword& keyword) override {
    m_cache->change(m_keywords.engine(), [&] {
      if (!m_keywords.contains({{kKeyword.deviceId, keyword.deviceId()}, {kKeyword.name, keyword.name()}}))
        m_keywords.insert(rowOf(keyword));
    });
  }

  // Returns the names that were inserted, in the order given. With b already stored, the list a,
  // b, a returns only a.
  std::vector<std::string> addKeywords(const std::vector<entities::CKeyword>& newKeywords) override {
    if (newKeywords.empty())
      return {};
    const int deviceId = newKeywords.front().deviceId();
    std::vector<std::string> names;
    // The whole list is checked before change() begins, so a list that mixes devices throws with
    // nothing written.
    for (const auto& keyword : newKeywords) {
      if (keyword.deviceId() != deviceId)
        throw shared::exception::CInvalidParameter("keywords : they must be of one device");
      names.push_back(keyword.name());
    }

    return m_cache->change(m_keywords.engine(), [&] {
      auto known = getExistingKeywordNames(deviceId, names);
      std::vector<std::string> added;
      std::vector<CTable::Row> rows;
      for (const auto& keyword : newKeywords) {
        // The set starts with the stored names and grows with each name accepted, so this one test
        // skips both keywords already in the table and repeats within the list.
        if (!known.insert(keyword.name()).second)
          continue;
        auto row = rowOf(keyword);
        // A batch is written when it is full or when the next row has other columns. Comparing
        // with the first row is enough, as all rows of a batch have the same columns. 1200 new
        // keywords with equal columns are written as 500, 500 and, after the loop, 200. The
        // exchange leaves an empty batch for the row at hand.
        if (rows.size() == kNamesPerQuery || (!rows.empty() && !namesTheSameColumns(rows.front(), row)))
          m_keywords.insertRows(std::exchange(rows, {}));
        rows.push_back(std::move(row));
        added.push_back(keyword.name());
      }
      // Writes the last, partly filled batch. When every name was known, the list is empty here.
      m_keywords.insertRows(rows);
      return added;
    });
  }

  boost::shared_ptr<entities::CKeyword> getKeyword(int deviceId, const std::string& keywordName) const override {
    return find(&CKeywordRequester::selectAll, deviceId, keywordName);
  }

  boost::shared_ptr<entities::CKeyword> getKeyword(int keywordId) const override {
    return find(&CKeywordRequester::selectAll, keywordId);
  }

  // The last value and its date are not among the columns read, so the record returned must not be
  // asked for them.
  boost::shared_ptr<entities::CKeyword> getKeywordWithoutLastValue(int deviceId,
                                                                   const std::string& keywordName) const override {
    return find(&CKeywordRequester::selectWithoutLastValue, deviceId, keywordName);
  }

  boost::shared_ptr<entities::CKeyword> getKeywordWithoutLastValue(int keywordId) const override {
    return find(&CKeywordRequester::selectWithoutLastValue, keywordId);
  }

  Keywords getKeywordsWithoutLastValue(int deviceId) const override {
    return list({{kKeyword.deviceId, deviceId}}, &CKeywordRequester::selectWithoutLastValue);
  }

  // Nothing here keeps friendly names unique within a device, so several keywords may come back.
  // None found gives an empty list, not an exception.
  Keywords getKeywordsByFriendlyName(int deviceId, const std::string& friendlyName) const override {
    return list({{kKeyword.deviceId, deviceId}, {kKeyword.friendlyName, friendlyName}});
  }

  // The order by id holds within each slice of 500 names, not over the whole result. The names are
  // not made unique first, so one repeated in two slices brings its keywords twice.
  Keywords getKeywordsByFriendlyNames(int deviceId, const std::vector<std::string>& friendlyNames) const override {
    Keywords keywords;
    forEachSlice(friendlyNames, kNamesPerQuery, [&](const auto& slice) {
      const auto found = list({{kKeyword.deviceId, deviceId}, {kKeyword.friendlyName, "IN", slice}});
      keywords.insert(keywords.end(), found.begin(), found.end());
    });
    return keywords;
  }

  // Reads only the name column. Names that are not stored are simply absent from the set, which
  // addKeywords() then extends with its own.
  std::set<std::string> getExistingKeywordNames(int deviceId, const std::vector<std::string>& names) const override {
    std::set<std::string> existing;
    forEachSlice(names, kNamesPerQuery, [&](const auto& slice) {
      for (auto& name : m_keywords.readValues<std::string>(
               *m_keywords.select({{kKeyword.deviceId, deviceId}, {kKeyword.name, "IN", slice}}, kKeyword.name)))
        existing.insert(std::move(name));
    });
    return existing;
  }

  Keywords getAllKeywords() const override { return list({}); }

  JsonPages getAllKeywordsAsJson() const override { return listAsJson({}); }

  JsonPages getKeywordsAsJson(int deviceId) const override { return listAsJson({{kKeyword.deviceId, deviceId}}); }

  Keywords getKeywords(int deviceId) const override { return list({{kKeyword.deviceId, deviceId}}); }

  // The answer follows the ids in ascending order, not the order of the request. An id given twice
  // yields one record, and an unknown id yields none, so match the records by id, not by position.
  Keywords getKeywordsById(const std::vector<int>& keywordIds) const override {
    return listIn(kKeyword.id, keywordIds, &CKeywordRequester::selectAll);
  }

  void getKeywordsFieldValues(const std::vector<int>& keywordIds, FieldValues& values) const override {
    values.clear();
    // Grown a value at a time, the ends would be moved as often as they double.
    static const auto fields = entities::CKeyword().fieldList().size();
    // An upper bound: 10 ids reserve ten times the number of fields, though repeated or unknown
    // ids produce fewer rows.
    values.ends.reserve(keywordIds.size() * fields);
    adapters::CFieldValuesAdapter<entities::CKeyword> adapter(values);
    // Follows the same path as getKeywordsById(), but the adapter fills the caller's values, so no
    // records are built.
    readIn(adapter, kKeyword.id, keywordIds, &CKeywordRequester::selectWithoutNameOrFlag);
  }

  // The keywords are grouped by ascending device id and ordered by keyword id within a device.
  Keywords getKeywordsOfDevices(const std::vector<int>& deviceIds) const override {
    return listIn(kKeyword.deviceId, deviceIds, &CKeywordRequester::selectAll);
  }

  Keywords getKeywordsByCapacity(const std::string& capacityName) const override {
    return list({{kKeyword.capacityName, capacityName}});
  }

  JsonPages getKeywordsMatchingCriteria(const KeywordCriteria& criteria) const override {
    return listAsJson(keywordsMatching(criteria));
  }

  Keywords getDeviceKeywordsWithCapacity(int deviceId, const std::string& capacityName,
                                         const EKeywordAccessMode& accessMode) const override {
    return list(withCapacity(deviceId, capacityName, accessMode));
  }

  JsonPages getDeviceKeywordsWithCapacityAsJson(int deviceId, const std::string& capacityName,
                                                const EKeywordAccessMode& accessMode) const override {
    return listAsJson(withCapacity(deviceId, capacityName, accessMode));
  }

  boost::shared_ptr<entities::CAcquisition> getKeywordLastAcquisition(int keywordId,
                                                                      bool throwIfNotExists) const override {
    // What is tested below is whether the keyword's row exists, not whether it has received a
    // value. A missing row gives an exception or a null pointer, as the caller chooses.
    const auto keyword = m_keywords.readFirst(
        *m_keywords.select({{kKeyword.id, keywordId}}, kKeyword.lastAcquisitionValue, kKeyword.lastAcquisitionDate));
    if (!keyword && throwIfNotExists) {
      throw shared::exception::CEmptyResult(
          shared::concat("Cannot retrieve any acquisition for the keyword id=", keywordId, " in database"));
    }
    if (!keyword)
      return {};

    auto acquisition = boost::make_shared<entities::CAcquisition>();
    acquisition->date = keyword->lastAcquisitionDate();
    acquisition->keywordId = keywordId;
    acquisition->value = keyword->lastAcquisitionValue();
    return acquisition;
  }

  // Ids without a row are skipped with no exception, so the result may be shorter than the
  // request. Each acquisition carries its keyword's id to be matched by.
  std::vector<boost::shared_ptr<entities::CAcquisition>> getKeywordsLastAcquisition(
      const std::vector<int>& keywordIds) const override {
    const auto keywords = listIn(kKeyword.id, keywordIds, [](const CKeywordRequester& self, const Conditions& in) {
      // The id has to be among the columns, since each acquisition takes its keywordId from the
      // record read here.
      return self.m_keywords.select(in, kKeyword.id, kKeyword.lastAcquisitionValue, kKeyword.lastAcquisitionDate);
    });
    std::vector<boost::shared_ptr<entities::CAcquisition>> acquisitions;
    acquisitions.reserve(keywords.size());
    for (const auto& keyword : keywords) {
      auto& acquisition = *acquisitions.emplace_back(boost::make_shared<entities::CAcquisition>());
      acquisition.date = keyword->lastAcquisitionDate();
      acquisition.keywordId = keyword->id();
      acquisition.value = keyword->lastAcquisitionValue();
    }
    return acquisitions;
  }

  // The value alone, without a record to read it into: a client may ask for it as often as it likes.
  std::string getKeywordLastData(int keywordId, bool throwIfNotExists) const override {
    const auto values = m_keywords.readValues<std::string>(
        *m_keywords.select({{kKeyword.id, keywordId}}, kKeyword.lastAcquisitionValue));
    if (values.empty() && throwIfNotExists) {
      throw shared::exception::CEmptyResult(
          shared::concat("Cannot retrieve any acquisition for the keyword id=", keywordId, " in database"));
    }
    // When the caller does not ask for an exception, an unknown keyword and one whose stored text
    // is empty both give an empty string.
    return values.empty() ? std::string() : values.front();
  }

  std::vector<boost::tuple<int, std::string>> getKeywordListLastData(
      const std::vector<int>& keywordIds) const override {
    // Repeated ids are reduced to one, so the result may hold fewer entries than the request.
    const auto ids = sortedOnce(keywordIds);
    // Grown as the rows come, a long list would be copied at each step into memory that is new each time.
    std::vector<boost::tuple<int, std::string>> values;
    values.reserve(ids.size());
    // The view is copied into a string because the list outlives the row that the text was read
    // from.
    forEachLastData(ids, [&](int id, std::string_view value) { values.emplace_back(id, std::string(value)); });
    return values;
  }

  // The callback runs while rows are still being read, so a slow one prolongs the read. It should
  // copy any text that it means to keep. Ids without a row bring no call.
  void forEachKeywordLastData(std::vector<int> keywordIds, const LastData& each) const override {
    forEachLastData(sortedOnce(std::move(keywordIds)), each);
  }

  void updateKeywordBlacklistState(int keywordId, bool blacklist) override {
    // The record is not used: the call is there to throw CEmptyResult for an unknown id before
    // change() begins.
    getKeyword(keywordId);
    m_cache->change(m_keywords.engine(), [&] {
      update(keywordId, {{kKeyword.blacklist, blacklist}}, "Fail to update keyword blacklist state");
    });
  }

  void removeKeyword(int keywordId) override {
    m_cache->change(m_keywords.engine(), [&] { requireChange(m_keywords.remove({{kKeyword.id, keywordId}})); });
  }

  void updateKeywordFriendlyName(int keywordId, const std::string& newFriendlyName) override {
    // An empty name is ignored without an error, and the stored one stays.
    if (newFriendlyName.empty())
      return;
    if (!m_keywords.contains({{kKeyword.id, keywordId}}))
      throw shared::exception::CEmptyResult("Can not find keyword");
    update(keywordId, {{kKeyword.friendlyName, newFriendlyName}}, "Fail to update keyword friendlyName");
  }

  // Converts the date to its stored text and leaves the rest to the overload below, which callers
  // that already hold the text can use directly.
  bool updateLastValue(int keywordId, const boost::posix_time::ptime& valueDate, const std::string& value) override {
    return updateLastValue(keywordId, shared::dateTime::toIsoString(valueDate), value);
  }

  // Returns false when no row was written. The statement also requires the blacklist flag to be 0,
  // so a blacklisted keyword keeps its old value and gives the same false as an unknown id.
  bool updateLastValue(int keywordId, const std::string& storedDate, const std::string& value) override {
    const auto update = m_lastValueUpdate.withValues({{storedDate, /*isShown*/ true}, value, keywordId});
    return m_keywords.engine().queryBoundStatement(update) > 0;
  }

  // Writing the rows locks them; the write changes nothing.
  void lockDeviceKeywords(const std::vector<int>& deviceIds) override {
    // Row locks last until the transaction around them ends, so the call serves a caller that has
    // one open. Assigning the column to itself leaves the flags as they were.
    m_keywords.update({{kKeyword.blacklist, kKeyword.blacklist}}, {{kKeyword.deviceId, "IN", deviceIds}});
  }

private:
  // Hands each row's id and text on as it is read.
  class CLastDataAdapter : public adapters::IResultAdapter {
  public:
    // Only a reference is kept, so the callback must outlive the adapter. That is why
    // forEachLastData() gives its filtering callback a name instead of passing a temporary.
    explicit CLastDataAdapter(const LastData& each) : m_each(each) {}

    bool adapt(IResultHandler& rows) override {
      // The cells are read by position, id first and text second, so a result of any other width
      // is refused before a row is touched.
      if (rows.getColumnCount() != 2)
        return false;
      adapters::forEachReadableRow(rows, [&] { m_each(rows.extractValueAsInt(0), rows.extractValueAsText(1)); });
      return true;
    }

  private:
    const LastData& m_each;
  };

  // Ids that fill most of their range are read by ranges, the rows between them that were not asked for passed over as
  // the ids are walked beside the rows. The ranges, of kIdsPerRange ids each, go to the engine together, which may
  // then make the rows of one while those of the one before are written. Others are asked for in batches, as the
  // engines spend many times the text of an IN list on it.
  void forEachLastData(const std::vector<int>& sortedIds, const LastData& each) const {
    constexpr std::size_t kIdsPerRange = 1024;
    if (sortedIds.empty())
      return;
    auto& engine = m_keywords.engine();
    if (fillsItsRange(sortedIds)) {
      auto next = sortedIds.begin();
      const LastData asked = [&](int id, std::string_view value) {
        // Take ids 10, 11 and 13 with rows 10 to 13. At row 12 the walk moves on to 13, which
        // differs, so the row is passed over; row 13 then matches. An id without a row is skipped
        // when a higher row arrives. The test for the end comes first, before the iterator is
        // read.
        while (next != sortedIds.end() && *next < id)
          ++next;
        if (next != sortedIds.end() && *next == id)
          each(id, value);
      };
      CLastDataAdapter adapter(asked);
      std::vector<boost::shared_ptr<CQuery>> ranges;
      for (std::size_t first = 0; first < sortedIds.size(); first += kIdsPerRange) {
        // For 2500 ids the groups cover positions 0 to 1023, 1024 to 2047 and 2048 to 2499. The
        // minimum keeps the last group inside the list. As the ids rise without repeats, the
        // ranges do not overlap and no row is read twice.
        const auto last = std::min(first + kIdsPerRange, sortedIds.size()) - 1;
        auto& query = ranges.emplace_back(engine.newQuery());
        query->select(kKeyword.id, kKeyword.lastAcquisitionValue)
            .from(kKeyword)
            .where(kKeyword.id, ">=", sortedIds[first])
            .andWhere(kKeyword.id, "<=", sortedIds[last])
            .orderBy(kKeyword.id)
            .runsAgain();
      }
      // The walk never goes back, so it relies on the rows of the ranges reaching the adapter in
      // the order of this list, ascending within each.
      engine.queryEntities(&adapter, ranges);
      return;
    }
    // The caller's callback is used directly here: the query names the exact ids, so there are no
    // rows in between to filter out.
    CLastDataAdapter adapter(each);
    forEachSlice(sortedIds, engine.idsPerStatement(), [&](const std::vector<int>& slice) {
      const auto query = engine.newQuery();
      query->selectValuesOfKeys(kKeyword, kKeyword.lastAcquisitionValue, slice).runsAgain();
      engine.queryEntities(&adapter, *query);
    });
  }

  // Every value stored runs it, and building it costs more than running it: it is built once, then given the values.
  static CSqlExpression lastValueUpdate(IDatabaseRequester& engine) {
    auto query = engine.newQuery();
    // The zeros only mark places, which withValues() fills on each run in the order date, value,
    // id. The 0 compared with the blacklist flag is given as a function instead, so it stays part
    // of the statement and is not among the three values to supply.
    query->update(kKeyword).set({{kKeyword.lastAcquisitionDate, 0}, {kKeyword.lastAcquisitionValue, 0}});
    return query->where(kKeyword.id, "=", 0).andWhere(kKeyword.blacklist, "=", CQuery::CFunction("0")).statement();
  }

  // The friendly name falls back to the name when undefined. The blacklist flag and the last value
  // are not set here, which leaves them to the table's defaults.
  static CTable::Row rowOf(const entities::CKeyword& keyword) {
    const auto& friendlyName = keyword.friendlyName.isDefined() ? keyword.friendlyName() : keyword.name();
    // The second list holds the optional fields, present only when defined. Two keywords may
    // therefore give rows with different columns, which is why addKeywords() compares them before
    // batching.
    return withDefined({{kKeyword.deviceId, keyword.deviceId()},
                        {kKeyword.capacityName, keyword.capacityName()},
                        {kKeyword.accessMode, keyword.accessMode()},
                        {kKeyword.name, keyword.name()},
                        {kKeyword.friendlyName, friendlyName},
                        {kKeyword.type, keyword.type()},
                        {kKeyword.measure, keyword.measure()}},
                       {{kKeyword.details, keyword.details},
                        {kKeyword.units, keyword.units},
                        {kKeyword.typeInfo, keyword.typeInfo},
                        {kKeyword.historyDepth, keyword.historyDepth}});
  }

  using Select = CTable::Query (CKeywordRequester::*)(const Conditions&) const;

  // This and the two selects below share one signature, so the reading methods can be handed the
  // columns to read separately from the conditions.
  CTable::Query selectAll(const Conditions& conditions) const { return m_keywords.select(conditions); }

  CTable::Query selectWithoutLastValue(const Conditions& conditions) const {
    return m_keywords.select(conditions, kKeyword.id, kKeyword.deviceId, kKeyword.capacityName, kKeyword.accessMode,
                             kKeyword.name, kKeyword.friendlyName, kKeyword.type, kKeyword.units, kKeyword.typeInfo,
                             kKeyword.measure, kKeyword.details, kKeyword.blacklist, kKeyword.historyDepth);
  }

  // Each field whose cell may keep a row from being read is among these, whether an answer gives it or not.
  CTable::Query selectWithoutNameOrFlag(const Conditions& conditions) const {
    return m_keywords.select(conditions, kKeyword.id, kKeyword.deviceId, kKeyword.capacityName, kKeyword.accessMode,
                             kKeyword.friendlyName, kKeyword.type, kKeyword.units, kKeyword.typeInfo, kKeyword.measure,
                             kKeyword.details, kKeyword.lastAcquisitionValue, kKeyword.lastAcquisitionDate,
                             kKeyword.historyDepth);
  }

  boost::shared_ptr<entities::CKeyword> find(Select select, int deviceId, const std::string& keywordName) const {
    return found((this->*select)({{kKeyword.deviceId, deviceId}, {kKeyword.name, keywordName}}), "Keyword name ",
                 keywordName, " for device ", deviceId, " not found in database");
  }

  boost::shared_ptr<entities::CKeyword> find(Select select, int keywordId) const {
    return found((this->*select)({{kKeyword.id, keywordId}}), "Keyword id ", keywordId, " not found in database");
  }

  /// Throws CEmptyResult with the parts joined when there is no such row.
  template <typename... Parts>
  boost::shared_ptr<entities::CKeyword> found(const CTable::Query& query, const Parts&... failure) const {
    // The parts of the message are passed by reference and joined only on failure, so a successful
    // read builds no text.
    if (auto keyword = m_keywords.readFirst(*query))
      return keyword;
    throw shared::exception::CEmptyResult(shared::concat(failure...));
  }

  /// In the order of their ids, read a page at a time.
  Keywords list(const Conditions& conditions, Select select = &CKeywordRequester::selectAll) const {
    adapters::CKeywordAdapter keywords;
    // readByPages() supplies the conditions of each page and the chosen select turns them into a
    // query. Pages advance by id, so any select passed here must include that column, as those of
    // this class do.
    m_keywords.readByPages(keywords, conditions, kKeyword.id, kKeywordsPerRead,
                           [this, select](const Conditions& page) { return (this->*select)(page); });
    return keywords.takeResults();
  }

  /// The rows whose column holds one of the values, ordered by that column and then by id, each once.
  template <typename Select>
  Keywords listIn(const CDatabaseColumn& column, const std::vector<int>& values, const Select& select) const {
    adapters::CKeywordAdapter keywords;
    readIn(keywords, column, values, select);
    return keywords.takeResults();
  }

  /// The same into any adapter.
  template <typename Select>
  void readIn(adapters::IResultAdapter& adapter, const CDatabaseColumn& column, std::vector<int> values,
              const Select& select) const {
    // Sorting before slicing is what makes the order hold over the whole result, since each slice
    // starts above the values of the one before. Removing repeats keeps a value out of two slices,
    // so its rows are not read twice. Devices 3, 1, 3 become 1, 3.
    const auto ids = sortedOnce(std::move(values));
    forEachSlice(ids, m_keywords.engine().idsPerStatement(), [&](const std::vector<int>& slice) {
      // invoke() accepts both kinds of select in use: a pointer to a member function and a lambda
      // that takes the requester as its first argument.
      const auto query = std::invoke(select, *this, Conditions{{column, "IN", slice}});
      // The id settles the order among rows with an equal column value. When the column is the id
      // itself, it is named only once.
      auto& ordered = column.getName() == kKeyword.id.getName() ? query->orderBy(kKeyword.id)
                                                                : query->orderBy(column, CQuery::kAsc, kKeyword.id);
      // All slices feed the same adapter, so their rows accumulate into one result.
      m_keywords.engine().queryEntities(&adapter, ordered.runsAgain());
    });
  }

  /// The same as list(), as the JSON array of the records.
  static Conditions withCapacity(int deviceId, const std::string& capacityName, const EKeywordAccessMode& accessMode) {
    return {{kKeyword.deviceId, deviceId}, {kKeyword.capacityName, capacityName}, {kKeyword.accessMode, accessMode}};
  }

  JsonPages listAsJson(const Conditions& conditions) const {
    return m_keywords.listAsJsonPages({}, conditions, kKeyword.id);
  }

  void update(int keywordId, const CTable::Row& values, const char* failure) const {
    requireChange(m_keywords.update(values, {{kKeyword.id, keywordId}}), failure);
  }

  const CEntityTable<entities::CKeyword> m_keywords;
  const boost::shared_ptr<CRowCache> m_cache;
  const CSqlExpression m_lastValueUpdate;  // of the date, the value, then the keyword's id
};

}  // namespace

// The blacklist condition is always present, and each non-empty list narrows the result further.
// With one capacity name and the other lists empty, the conditions are the flag and an IN on the
// capacity name.
Conditions keywordsMatching(const KeywordCriteria& criteria) {
  Conditions conditions{{kKeyword.blacklist, criteria.blacklisted}};
  restrictTo(conditions, kKeyword.type, criteria.types);
  restrictTo(conditions, kKeyword.capacityName, criteria.capacityNames);
  restrictTo(conditions, kKeyword.accessMode, criteria.accessModes);
  restrictTo(conditions, kKeyword.historyDepth, criteria.historyDepths);
  return conditions;
}

boost::shared_ptr<IKeywordRequester> makeKeywordRequester(const Engine& engine, boost::shared_ptr<CRowCache> cache) {
  return boost::make_shared<CKeywordRequester>(engine, std::move(cache));
}

}  // namespace database::common::requesters
