#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/database/IDatabaseRequester.h"
#include "server/database/JsonPages.h"
#include "server/database/KeywordCriteria.h"
#include "server/database/common/DatabaseTables.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/EntityAdapters.h"
#include "server/database/common/requesters/Requesters.h"
#include "server/database/common/requesters/Slices.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace database::common::requesters {

/// {column, value} for equality, or {column, comparison, value}.
struct Condition {
  Condition(CSqlExpression left, CSqlExpression right) : Condition(std::move(left), "=", std::move(right)) {}
  Condition(CSqlExpression left, CQuery::Sql operation, CSqlExpression right)
      : field(std::move(left)), comparison(operation), value(std::move(right)) {}
  /// {column, "IN", ids} is written as the engine writes a list of ids: CQuery::appendIn().
  Condition(CSqlExpression left, CQuery::Sql operation, const std::vector<int>& list);

  CSqlExpression field;
  CQuery::Sql comparison;
  CSqlExpression value;
  std::optional<std::vector<int>> ids;  // of IN, in place of the value
};

/// All must hold; none means every row.
using Conditions = std::vector<Condition>;

/// A field of a record that is written only if it is defined.
struct OptionalField {
  template <typename T>
  OptionalField(const CDatabaseColumn& target, const entities::CField<T>& field, const char* failureText = "")
      : column(target), failure(failureText) {
    if (field.isDefined())
      value.emplace(field());
  }

  CDatabaseColumn column;
  std::optional<CSqlExpression> value;
  const char* failure;
};

/// The row with the fields that are defined added at its end.
CQuery::Assignments withDefined(CQuery::Assignments row, std::initializer_list<OptionalField> fields);

/// The conditions on the Keyword table that the criteria set.
Conditions keywordsMatching(const KeywordCriteria& criteria);

/// Throws CEmptyResult with the text when a statement changed no row.
void requireChange(int changedRows, const char* failure = "No lines affected");

/// Throws CDatabaseException when a record to update does not say which row it is.
int requireId(const entities::CField<int>& id);

/// The statements that all requesters have in common, on one table.
class CTable {
public:
  using Query = boost::shared_ptr<CQuery>;
  using Row = CQuery::Assignments;

  /// With a floor, each insert and update is refused below it; removals never are.
  CTable(Engine engine, const CDatabaseTable& table, boost::shared_ptr<CSpaceFloor> floor = {})
      : m_engine(std::move(engine)), m_table(table), m_floor(std::move(floor)) {}

  IDatabaseRequester& engine() const { return *m_engine; }

  /// For a write to the table that goes straight to the engine: throws CDatabaseException below the floor.
  void requireRoom() const;

  /// A select to be finished and read, or to stand in another statement. Without columns it takes them all.
  template <typename... Columns>
  Query select(const Conditions& conditions, const Columns&... columns) const {
    auto query = m_engine->newQuery();
    if constexpr (sizeof...(columns) == 0)
      query->selectAll();
    else
      query->select(columns...);
    appendConditions(query->from(m_table), conditions);
    return query;
  }

  template <typename T>
  std::vector<T> readValues(const CQuery& query) const {
    return readWith<adapters::CSingleValueAdapter<T>>(query);
  }

  template <typename... Types>
  std::vector<boost::tuple<Types...>> readTuples(const CQuery& query) const {
    return readWith<adapters::CMultipleValueAdapter<Types...>>(query);
  }

  bool contains(const Conditions& conditions) const;

  /// Both return the new row's id: the engine's choice, or the one given.
  int insert(Row row, std::initializer_list<OptionalField> optionalFields = {}) const;
  int insertWithId(int id, Row row) const;
  /// In one statement. Each row names the same columns, in the same order.
  void insertRows(const std::vector<Row>& rows) const;

  /// These return the number of rows changed.
  int update(const Row& values, const Conditions& conditions) const;
  int remove(const Conditions& conditions) const;

  /// When there is no such row, throws CDatabaseException with the failure text of the first defined field.
  void updateDefined(std::initializer_list<OptionalField> fields, const Conditions& conditions) const;

  /// Hands `adapter` the rows that `select` makes of the conditions, in the order of `id`, `perRead` at a time, each
  /// select after the last id that the adapter read. A page ends where its last row ends, whether the adapter could
  /// read that row or left it out: the adapter counts `rowsRead()` and tells `lastId()`.
  template <typename Adapter, typename Select>
  void readByPages(Adapter& adapter, const Conditions& conditions, const CDatabaseColumn& id, int perRead,
                   const Select& select) const {
    std::size_t asked = 0;
    do {
      auto page = conditions;
      if (const auto last = adapter.lastId())
        page.emplace_back(id, ">", *last);
      m_engine->queryEntities(&adapter, select(page)->orderBy(id).limit(perRead));
      asked += static_cast<std::size_t>(perRead);
    } while (adapter.rowsRead() == asked);
  }

protected:
  CDatabaseColumn key() const { return CDatabaseColumn(m_table.getKey()); }

  /// The rows that hold the conditions and whose key, or else `group`, is one of `ids`, in any order.
  Query selectOneOf(const Conditions& conditions, const std::optional<CDatabaseColumn>& group,
                    const std::vector<int>& ids) const;

  template <typename Adapter>
  auto readWith(const CQuery& query) const {
    Adapter adapter;
    m_engine->queryEntities(&adapter, query);
    return adapter.takeResults();
  }

private:
  static CQuery& appendConditions(CQuery& query, const Conditions& conditions, CQuery::Sql first = "WHERE ");

  const Engine m_engine;
  const CDatabaseTable m_table;
  const boost::shared_ptr<CSpaceFloor> m_floor;
};

/// A table whose rows are read as records.
template <typename Entity>
class CEntityTable : public CTable {
public:
  using Record = boost::shared_ptr<Entity>;

  using CTable::CTable;

  std::vector<Record> read(const CQuery& query) const { return readWith<adapters::CEntityAdapter<Entity>>(query); }

  /// Empty when there is no row.
  Record readFirst(const CQuery& query) const {
    const auto records = read(query);
    return records.empty() ? nullptr : records.front();
  }

  /// The order is that of CQuery::orderBy. There always is one, since PostgreSQL moves each row that it updates.
  template <typename... Order>
  std::vector<Record> list(const Conditions& conditions, const Order&... order) const {
    return read(select(conditions)->orderBy(order...));
  }

  /// The owned member of a page's rows, made once for the page from their ids.
  using OwnedOfPage = std::function<adapters::COwnedMember(const std::vector<int>& ids)>;

  /// The same rows as list(), as the JSON array of their records written from the rows, with the owned member written
  /// for each row when there is one, in pages. The first page is read in the list's order, and the ids of the rows
  /// that it leaves take their place: those of the rows that it read past its text, and when it read kFirstRows, those
  /// of the whole list in its order less the rows written. On an engine that makes the rows as they are read, the first
  /// select reads the whole list, and no more than the ids past the first page's text. Each page then reads the rows of
  /// the next ids, in a select of its own, and puts them in the list's order. With an owned member, which is made once
  /// for a page from its ids, or in an order that does not begin with the key, which the engine sorts with whole rows
  /// in a temporary file of the database's disk, the first page reads the ids of the whole list alone, and each page is
  /// one of the next. A page writes no further row once it holds kBytesPerPage of text, and holds at least one row but
  /// the first page, which writes none that takes it past kRoomOfPage: the
  /// rows that it reads past that point are the next page's; but a page that reaches the end of the list writes its
  /// last rows too while its text stays within the room reserved for it, kRoomOfPage. A page of ids reads as many rows
  /// of the last page's largest as fit, up to kRowsPerPage, so that after a large row the next page reads fewer, and
  /// after small ones it reads at once what fits; the list's first, as many of the largest of the last page that the
  /// table wrote for any list, or one row when there was none. The table outlives the pages.
  template <typename First, typename... Order>
  JsonPages listAsJsonPages(OwnedOfPage owned, Conditions conditions, const First& first, const Order&... order) const {
    return pages(std::move(owned), std::move(conditions), {}, {}, !isKey(first),
                 [=](CQuery& query) { query.orderBy(first, order...); });
  }

  /// The same for `count` rows of the list, after the first `offset`.
  template <typename First, typename... Order>
  JsonPages listRangeAsJsonPages(int offset, int count, Conditions conditions, const First& first,
                                 const Order&... order) const {
    return pages({}, std::move(conditions), std::make_pair(offset, count), {}, !isKey(first),
                 [=](CQuery& query) { query.orderBy(first, order...); });
  }

  /// The same for a table whose rows have no id of their own: the list is paged by `group`, a column of ids that the
  /// order begins with, and a page holds all the rows of its ids.
  template <typename... Order>
  JsonPages listGroupsAsJsonPages(const CDatabaseColumn& group, Conditions conditions, const Order&... order) const {
    return pages({}, std::move(conditions), {}, group, /*sortsRows*/ false,
                 [=](CQuery& query) { query.orderBy(group, CQuery::kAsc, order...); });
  }

  /// When there is no such row, throws CEmptyResult with the parts joined.
  template <typename... Parts>
  Record get(const Conditions& conditions, const Parts&... failure) const {
    if (auto record = readFirst(*select(conditions)))
      return record;
    throw shared::exception::CEmptyResult(shared::concat(failure...));
  }

private:
  // A client that reads slowly holds its page's text: about a piece of the answers' budget. The room reserved for it
  // is a little more, which the end of a list may fill rather than take a page of its own.
  static constexpr std::size_t kBytesPerPage = 64 * 1024;
  static constexpr std::size_t kRoomOfPage = kBytesPerPage + kBytesPerPage / 8;
  static constexpr std::size_t kRoomOfStart = 256;  // of an answer, before its first list
  static constexpr std::size_t kRowsPerPage = 1000;
  // The rows that the first page reads at most: a short list is read in its one select.
  static constexpr int kFirstRows = 256;

  bool isKey(const CDatabaseColumn& column) const { return column.getName() == key().getName(); }

  // An order that the engine sorts whole rows for, `sortsRows`, reads the ids first, as an owned member or a group
  // does.
  JsonPages pages(OwnedOfPage owned, Conditions conditions, std::optional<std::pair<int, int>> range,
                  std::optional<CDatabaseColumn> group, bool sortsRows, std::function<void(CQuery&)> ordered) const {
    struct Position {
      std::vector<int> ids;  // of the rows to write
      std::size_t next = 0;
      std::size_t pageSize;
      bool isStarted = false;
      bool hasRows = false;  // written already
      bool isOver = false;
    };
    auto position = std::make_shared<Position>();
    position->pageSize = pageSizeFor(m_rowSize.load(std::memory_order_relaxed));
    return [this, position, owned = std::move(owned), conditions = std::move(conditions), range,
            group = std::move(group), sortsRows, ordered = std::move(ordered)](std::string& text) {
      auto& at = *position;
      if (at.isOver)
        return false;
      // Grown a row at a time, the page's text would be copied as often as it doubles. The room of a page sent before,
      // which the answer's start takes a few bytes of, is room enough.
      if (text.capacity() < text.size() + kRoomOfPage - kRoomOfStart)
        text.reserve(text.size() + kRoomOfPage);
      const auto ofList = [&](Query query) {
        query->runsAgain();
        ordered(*query);
        if (range)
          query->limit(range->second, range->first);
        return query;
      };
      const Entity blank;
      bool isPageTurn = true;
      if (!std::exchange(at.isStarted, true)) {
        text.push_back('[');
        if (owned || group || sortsRows) {
          at.ids = readValues<int>(*ofList(select(conditions, group.value_or(key()))));
          at.ids.erase(std::unique(at.ids.begin(), at.ids.end()), at.ids.end());
        } else {
          isPageTurn = false;
          auto query = select(conditions);
          ordered(*query);
          // In the key's order, which needs no sort, an engine that makes the rows as they are read reads the whole
          // list here, the ids alone past the page's text, rather than select them again.
          const bool isWhole = (range && range->second <= kFirstRows) || engine().readsRowsAsTheyCome();
          if (range)
            query->limit(isWhole ? range->second : kFirstRows, range->first);
          else if (!isWhole)
            query->limit(kFirstRows);
          // Made with the answer, before the answers' budget has a say: a row larger than its room waits for the next.
          const auto start = text.size();
          std::vector<int> read;
          adapters::CEntityJsonWriter writer(blank, text, {});
          writer.stopAfter(kBytesPerPage, read, kRoomOfPage);
          writer.leaveLargerRows();
          readInto(text, start, writer, *query);
          if (text.capacity() > text.size() + 2 * kRoomOfPage)
            text.shrink_to_fit();  // the row left was written there
          const bool goesOn = !isWhole && writer.rowsRead() == static_cast<std::size_t>(kFirstRows);
          if (goesOn)
            writer.cutToBudget();
          const auto written = writer.rowsWritten();
          at.hasRows = written > 0;
          if (goesOn) {
            const std::unordered_set<int> done(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(written));
            for (const int id : readValues<int>(*ofList(select(conditions, key()))))
              if (done.count(id) == 0)
                at.ids.push_back(id);
          } else {
            at.ids.assign(read.begin() + static_cast<std::ptrdiff_t>(written), read.end());
          }
          grow(at.pageSize, writer.largestRow());
        }
      }
      if (isPageTurn && at.next < at.ids.size()) {
        const auto& ids = at.ids;
        const auto count = std::min(at.pageSize, ids.size() - at.next);
        const std::vector<int> pageIds(ids.begin() + static_cast<std::ptrdiff_t>(at.next),
                                       ids.begin() + static_cast<std::ptrdiff_t>(at.next + count));
        auto query = !group && fillsItsRange(pageIds) ? selectRange(conditions, pageIds)
                                                      : selectOneOf(conditions, group, pageIds);
        const auto before = text.size();
        if (at.hasRows)
          text.push_back(',');
        const auto start = text.size();
        adapters::CEntityJsonWriter writer(blank, text, owned ? owned(pageIds) : adapters::COwnedMember{});
        std::vector<int> read;
        // The rows of ids are put in the order of their ids rather than sorted again by the engine.
        if (group) {
          ordered(*query);
        } else {
          writer.putInOrderOf(pageIds);
          writer.stopAfter(kBytesPerPage, read, at.next + count == ids.size() ? kRoomOfPage : kBytesPerPage);
        }
        readInto(text, before, writer, *query);
        if (text.size() == start && at.hasRows)
          text.pop_back();
        at.hasRows = at.hasRows || text.size() > start;
        at.next += count;
        // The rows read past the page's text come next, in the order read; those gone meanwhile are left out.
        const auto unwritten = read.size() - std::min(read.size(), writer.rowsWritten());
        at.next -= unwritten;
        std::copy(read.end() - static_cast<std::ptrdiff_t>(unwritten), read.end(),
                  at.ids.begin() + static_cast<std::ptrdiff_t>(at.next));
        grow(at.pageSize, group ? (text.size() - start) / std::max<std::size_t>(count, 1) : writer.largestRow());
      }
      if (at.next < at.ids.size())
        return true;
      text.push_back(']');
      at.isOver = true;
      return false;
    };
  }

  Query selectRange(Conditions conditions, const std::vector<int>& ids) const {
    const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
    conditions.emplace_back(key(), ">=", *lowest);
    conditions.emplace_back(key(), "<=", *highest);
    return select(conditions);
  }

  // A page that fails leaves nothing of itself.
  void readInto(std::string& text, std::size_t before, adapters::CEntityJsonWriter& writer, const CQuery& query) const {
    try {
      engine().queryEntities(&writer, query);
      writer.finish();
    } catch (...) {
      text.resize(before);
      throw;
    }
  }

  // As many rows of the last page's largest size as fit, the count that a page reads next; a page that wrote none
  // leaves it as it was. The table keeps the size for the first page of the next list.
  void grow(std::size_t& pageSize, std::size_t largestRow) const {
    if (largestRow == 0)
      return;
    pageSize = pageSizeFor(largestRow);
    m_rowSize.store(largestRow, std::memory_order_relaxed);
  }

  static std::size_t pageSizeFor(std::size_t largestRow) {
    return largestRow == 0 ? 1 : std::clamp<std::size_t>(kBytesPerPage / largestRow, 1, kRowsPerPage);
  }

  mutable std::atomic<std::size_t> m_rowSize{0};  // the largest row of the last page written, 0 before the first
};

}  // namespace database::common::requesters
