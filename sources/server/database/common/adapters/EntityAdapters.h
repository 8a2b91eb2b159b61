#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "server/database/FieldValues.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "server/database/entities/Entities.h"
#include "server/database/entities/FieldDescription.h"

namespace shared {
class CTextRoom;
}

namespace database::common::adapters {

/// Fills records from the rows of one result, whose columns it matches with their fields once, ignoring case.
class CEntityReader {
public:
  CEntityReader(const IResultHandler& rows, const entities::FieldList& fields);

  /// Defines the fields that have a column. `record` is new, and of the type that `fields` describes.
  void read(entities::CEntity& record) const;

  /// Of the field "id", if the rows have it.
  std::optional<int> idColumn() const { return m_idColumn; }

private:
  const IResultHandler& m_rows;
  std::vector<const entities::FieldDescription*> m_fieldOfColumn;  // null for an unknown column
  std::optional<int> m_idColumn;
};

/// Makes one record of each row. NULL reads as the field's default, which for a date is the time of the select.
template <typename Entity>
class CEntityAdapter : public CCollectingAdapter<boost::shared_ptr<Entity>> {
public:
  bool adapt(IResultHandler& rows) override {
    if (rows.getColumnCount() == 0)
      return false;
    const Entity blank;  // copying it spares each row a look at the clock
    const CEntityReader reader(rows, blank.fieldList());
    forEachReadableRow(rows, [&] {
      ++m_rowsRead;
      if (const auto id = reader.idColumn())
        m_lastId = rows.extractValueAsInt(*id);
      auto record = boost::make_shared<Entity>(blank);
      reader.read(*record);
      this->m_results.push_back(std::move(record));
    });
    return true;
  }

  /// Those left out too, so that a read by pages goes on after a row that it left out.
  std::size_t rowsRead() const { return m_rowsRead; }
  /// Of the last row read, if its record has one.
  std::optional<int> lastId() const { return m_lastId; }

private:
  std::size_t m_rowsRead = 0;
  std::optional<int> m_lastId;
};

/// A member that the rows do not hold, such as the rows of another table that the record owns: `append` writes its JSON
/// value for the row of that id.
struct COwnedMember {
  std::string_view key;
  std::function<void(int id, std::string& json)> append;
};

/// Writes a row as the JSON object of its record, as the record's container serializes it, without making the record
/// or a tree. The columns are matched with the record's fields once, ignoring case; a field without one is written as
/// `blank` has it, unless it is the owned member and the rows have the id. `blank` outlives the writer, which one
/// thread at a time uses, as it keeps what it wrote of the rows before.
class CRecordJsonWriter {
public:
  CRecordJsonWriter(const entities::CEntity& blank, const IResultHandler& rows, COwnedMember owned = {});

  /// The row that `rows` is at, at the end of `json`.
  void append(const IResultHandler& rows, std::string& json) const;
  /// The same row as the values alone, one a field, as the record's last in `values`; the rows must have the id. Adds
  /// nothing when it throws.
  void appendValues(const IResultHandler& rows, FieldValues& values) const;

  /// Of the field "id", if the rows have it.
  std::optional<int> idColumn() const { return m_idColumn; }

private:
  struct Member {
    std::string text;  // the separator and the key, then the value for want of a column or for a NULL in it
    std::size_t keySize;
    const entities::FieldDescription* field;
    int column;  // -1 when the row has none
    bool owned;
    // A text of the field's few, and what it was written as.
    mutable std::optional<std::pair<std::string, std::string>> lastText;
  };

  void logUnknownColumns(const IResultHandler& rows) const;
  // Inlined in the loops of a row, as a call a cell would cost as much as most cells.
  [[gnu::always_inline]] inline void appendValue(const Member& member, bool withKey, const IResultHandler& rows,
                                                 shared::CTextRoom& out) const;

  const entities::CEntity& m_blank;
  const COwnedMember m_owned;
  std::vector<Member> m_members;
  std::vector<int> m_unknown;
  std::optional<int> m_idColumn;
  mutable std::size_t m_rowRoom = 0;  // made at the end of the text before each row's first piece
};

/// Writes each row as the JSON object of its record: for lists that are sent as they are read. A row that cannot be
/// read is left out, as CEntityAdapter leaves it out. A second select appends to the first.
class CEntityJsonWriter : public IResultAdapter {
public:
  /// `blank` is a new record of the type to write, and both outlive the writer. The objects go to the end of `json`,
  /// after a comma each but the first.
  CEntityJsonWriter(const entities::CEntity& blank, std::string& json, COwnedMember owned = {})
      : m_blank(blank), m_json(json), m_owned(std::move(owned)) {}

  bool adapt(IResultHandler& rows) override;
  bool keepsLittleOfTheRows() const override { return m_ids != nullptr; }

  /// Once the writer has added `bytes` to `json`, it writes no further row, and `ids` gets the ids of the rows that it
  /// wrote and then of those that it did not, when the rows have them. `ids` outlives the writer. With a larger `room`,
  /// the rows after those go on being written while the text stays within it, so that the end of a list that the text
  /// has room for needs no other select; once a row takes the text past it, or at cutToBudget(), the text and the rows
  /// written are again those of the budget.
  void stopAfter(std::size_t bytes, std::vector<int>& ids, std::size_t room = 0) {
    m_budget = bytes;
    m_room = std::max(room, bytes);
    m_ids = &ids;
  }
  void cutToBudget();
  /// Even the first row that takes the text past its room is not written: it and the rows after it are among those not
  /// written.
  void leaveLargerRows() { m_leavesLarger = true; }

  /// The rows are written in the order of `ids`, in which the select need not give them: a row that comes in its place
  /// is written as it comes, the others are made and written at finish(), as they would have been had they come in
  /// that order; a row whose id is not among them is left out, as if the select had not given it. With stopAfter(), the
  /// rows kept are about the room's first in that order, and at least the first of them: the others are left for the
  /// next page. `ids` outlives the writer.
  void putInOrderOf(const std::vector<int>& ids) { m_order = &ids; }
  /// After the last select.
  void finish();

  /// Those left out too.
  std::size_t rowsRead() const { return m_rowsRead; }
  std::size_t rowsWritten() const { return m_rowsWritten; }
  /// The text of the longest row written, or left for its length, with its comma.
  std::size_t largestRow() const { return m_largestRow; }
  /// Of the last row read, if its record has one.
  std::optional<int> lastId() const { return m_lastId; }

private:
  const entities::CEntity& m_blank;
  std::string& m_json;
  const std::size_t m_start = m_json.size();
  const COwnedMember m_owned;
  std::size_t m_rowsRead = 0;
  std::size_t m_rowsWritten = 0;
  std::size_t m_largestRow = 0;
  std::optional<int> m_lastId;
  std::size_t m_budget = 0;
  std::size_t m_room = 0;
  std::vector<int>* m_ids = nullptr;
  // Where the text and the count of rows written stood at the first row written past the budget.
  std::optional<std::pair<std::size_t, std::size_t>> m_atBudget;
  bool m_isFull = false;  // a row took the text past its room: no further row is written
  bool m_leavesLarger = false;
  struct Made {
    int id;
    std::size_t position;  // in the order
    std::size_t start;     // in m_made
    std::size_t size;
    bool isMade;  // or left for the next page, once the made rows reached the room
  };
  const std::vector<int>* m_order = nullptr;
  std::size_t m_inPlace = 0;  // the rows of the order written as they came, all before those made
  std::string m_made;         // the rows made and not yet written, when put in order
  std::vector<Made> m_madeRows;
  std::vector<std::pair<int, std::size_t>> m_positions;  // in the order, by id
  std::vector<std::size_t> m_kept;  // a heap of the rows made and kept, the latest in the order first
  std::size_t m_keptBytes = 0;

  void make(const CRecordJsonWriter& record, const IResultHandler& rows, int id);

  template <typename Write>
  void place(const Write& write);
};

/// Reads each row as the JSON values of its record's fields, a second select after the first. A row that cannot be read
/// is left out, as CEntityAdapter leaves it out. `values` outlives the adapter.
template <typename Entity>
class CFieldValuesAdapter : public IResultAdapter {
public:
  explicit CFieldValuesAdapter(FieldValues& values) : m_values(values) {}

  bool adapt(IResultHandler& rows) override {
    if (rows.getColumnCount() == 0)
      return false;
    const Entity blank;  // as CEntityAdapter's, for the fields that a row leaves NULL
    const CRecordJsonWriter writer(blank, rows);
    if (!writer.idColumn())
      return false;
    m_values.fieldsOfARecord = blank.fieldList().size();
    forEachReadableRow(rows, [&] { writer.appendValues(rows, m_values); });
    return true;
  }

private:
  FieldValues& m_values;
};

using CPluginAdapter = CEntityAdapter<entities::CPlugin>;
using CConfigurationAdapter = CEntityAdapter<entities::CConfiguration>;
using CDeviceAdapter = CEntityAdapter<entities::CDevice>;
using CKeywordAdapter = CEntityAdapter<entities::CKeyword>;
using CPageAdapter = CEntityAdapter<entities::CPage>;
using CWidgetAdapter = CEntityAdapter<entities::CWidget>;
using CPluginEventLoggerAdapter = CEntityAdapter<entities::CPluginEventLogger>;
using CEventLoggerAdapter = CEntityAdapter<entities::CEventLogger>;
using CAcquisitionAdapter = CEntityAdapter<entities::CAcquisition>;
using CAcquisitionSummaryAdapter = CEntityAdapter<entities::CAcquisitionSummary>;
using CRuleAdapter = CEntityAdapter<entities::CRule>;
using CRecipientAdapter = CEntityAdapter<entities::CRecipient>;
using CRecipientFieldAdapter = CEntityAdapter<entities::CRecipientField>;

}  // namespace database::common::adapters
