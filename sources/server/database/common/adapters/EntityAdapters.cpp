#include "server/database/common/adapters/EntityAdapters.h"

#include <algorithm>

#include "server/database/common/Utf8Texts.h"
#include "server/database/common/adapters/CompactTexts.h"
#include "server/database/entities/FieldDescription.h"
#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/TextRoom.h"

namespace database::common::adapters {
namespace {

using Cell = entities::FieldDescription::Cell;

// A row's room, to begin with, holds its fields' keys and blank values, and as much again as this for each.
constexpr std::size_t kLeastCellRoom = 16;
// Rows larger than this grow their room as they are written, rather than have every row after them make it first.
constexpr std::size_t kLargestRowRoom = 4096;

// Those of every list, which reads the same configurations again and again.
CCompactTexts& compactTexts() {
  static CCompactTexts texts;
  return texts;
}

// A text that needs an escape, or another cell of text, as CUtf8Texts reads it.
void appendText(const entities::FieldDescription& field, std::string_view stored, std::string& json) {
  std::string repaired;
  const auto text = CUtf8Texts::of(stored, repaired);
  if (field.cell == Cell::json)
    shared::CDataContainer::appendCompact(json, text);
  else if (field.cell == Cell::ofText)
    field.appendTextJson(text, json);
  else
    shared::CDataContainer::appendJson(json, text);
}

}  // namespace

CEntityReader::CEntityReader(const IResultHandler& rows, const entities::FieldList& fields) : m_rows(rows) {
  for (int column = 0; column < rows.getColumnCount(); ++column) {
    const auto name = rows.getColumnName(column);
    const auto match = std::find_if(fields.begin(), fields.end(), [&name](const auto& field) {
      return field.readCell && shared::equalsIgnoringCase(field.column, name);
    });
    m_fieldOfColumn.push_back(match == fields.end() ? nullptr : &*match);
    if (match != fields.end() && match->key == "id")
      m_idColumn = column;
  }
}

void CEntityReader::read(entities::CEntity& record) const {
  int column = 0;
  for (const auto* field : m_fieldOfColumn) {
    if (field)
      field->readCell(record, m_rows, column);
    else
      VIRELO_LOG(warning) << "Unknown column Name= " << m_rows.getColumnName(column)
                          << " Value=" << m_rows.extractValueAsString(column);
    ++column;
  }
}

CRecordJsonWriter::CRecordJsonWriter(const entities::CEntity& blank, const IResultHandler& rows, COwnedMember owned)
    : m_blank(blank), m_owned(std::move(owned)) {
  std::vector<bool> known(static_cast<std::size_t>(rows.getColumnCount()));
  for (const auto& field : m_blank.fieldList()) {
    auto& member = m_members.emplace_back(Member{m_members.empty() ? "{" : ",", 0, &field, -1, false, {}});
    shared::CDataContainer::appendJson(member.text, field.key);
    member.text.push_back(':');
    member.keySize = member.text.size();
    for (int column = 0; field.readCell && column < rows.getColumnCount(); ++column) {
      if (!known[column] && shared::equalsIgnoringCase(field.column, rows.getColumnName(column))) {
        known[column] = true;
        member.column = column;
        if (field.key == "id")
          m_idColumn = column;
        break;
      }
    }
    if (member.column < 0)
      field.appendJson(m_blank, member.text);
    else
      field.appendNullJson(m_blank, member.text);
    m_rowRoom += member.text.size() + kLeastCellRoom;
  }
  for (auto& member : m_members)
    member.owned = member.column < 0 && m_idColumn && m_owned.append && member.field->key == m_owned.key;
  for (int column = 0; column < rows.getColumnCount(); ++column) {
    if (!known[column])
      m_unknown.push_back(column);
  }
}

void CRecordJsonWriter::append(const IResultHandler& rows, std::string& json) const {
  logUnknownColumns(rows);
  const auto start = json.size();
  shared::CTextRoom out(json, m_rowRoom);
  for (const auto& member : m_members)
    appendValue(member, /*withKey*/ true, rows, out);
  out.write("}");
  // Room for the next row as large as the largest so far, within bounds, as rows of a list are mostly alike.
  m_rowRoom = std::clamp(out.size() - start, m_rowRoom, std::max(m_rowRoom, kLargestRowRoom));
}

void CRecordJsonWriter::appendValues(const IResultHandler& rows, FieldValues& values) const {
  const int id = rows.extractValueAsInt(*m_idColumn);
  const auto textLength = values.text.size();
  const auto valueCount = values.ends.size();
  try {
    logUnknownColumns(rows);
    shared::CTextRoom out(values.text, m_rowRoom);
    for (const auto& member : m_members) {
      appendValue(member, /*withKey*/ false, rows, out);
      values.ends.push_back(out.size());
    }
  } catch (...) {
    values.text.resize(textLength);
    values.ends.resize(valueCount);
    throw;
  }
  values.ids.push_back(id);
}

void CRecordJsonWriter::logUnknownColumns(const IResultHandler& rows) const {
  for (const int column : m_unknown)
    VIRELO_LOG(warning) << "Unknown column Name= " << rows.getColumnName(column)
                        << " Value=" << rows.extractValueAsString(column);
}

void CRecordJsonWriter::appendValue(const Member& member, bool withKey, const IResultHandler& rows,
                                    shared::CTextRoom& out) const {
  const std::string_view text(member.text);
  const auto key = text.substr(0, withKey ? member.keySize : 0);
  const auto blank = text.substr(withKey ? 0 : member.keySize);
  if (member.owned) {
    out.write(key);
    out.append([&](std::string& json) { m_owned.append(rows.extractValueAsInt(*m_idColumn), json); });
    return;
  }
  if (member.column < 0) {
    out.write(blank);
    return;
  }
  // Most cells are written here as the field's appendCellJson writes them, each read with its NULL.
  const auto& field = *member.field;
  const auto cell = field.cell;
  if (cell == Cell::text || cell == Cell::json || cell == Cell::ofText) {
    const auto stored = rows.extractValueAsStoredText(member.column);
    if (!stored) {
      out.write(blank);
      return;
    }
    out.write(key);
    if (cell == Cell::text) {
      if (auto* const end = shared::CDataContainer::writePlainAscii(out.room(stored->size() + 2), *stored)) {
        out.wrote(end);
        return;
      }
    } else if (cell == Cell::json && compactTexts().isCompact(*stored)) {
      out.write(*stored);
      return;
    } else if (cell == Cell::ofText && member.lastText && member.lastText->first == *stored) {
      out.write(member.lastText->second);
      return;
    }
    const auto written = out.append([&](std::string& json) { appendText(field, *stored, json); });
    if (field.hasFewTexts)
      member.lastText.emplace(*stored, written);
  } else if (cell == Cell::integer || cell == Cell::condition) {
    // A condition holds where its integer is 1, as extractValueAsBool() reads it.
    const auto value = rows.extractValueAsIntUnlessNull(member.column);
    if (!value) {
      out.write(blank);
      return;
    }
    out.write(key);
    if (cell == Cell::integer)
      out.wrote(entities::writeIntegerJson(*value, out.room(entities::kIntegerJsonRoom)));
    else
      out.write(*value == 1 ? "true" : "false");
  } else if (rows.isValueNull(member.column)) {
    out.write(blank);
  } else {
    out.write(key);
    out.append([&](std::string& json) { field.appendCellJson(m_blank, rows, member.column, json); });
  }
}

// Writes the row that `write` appends, as its place in the list allows.
template <typename Write>
void CEntityJsonWriter::place(const Write& write) {
  const bool isPastBudget = m_ids && m_lastId && m_json.size() - m_start >= m_budget;
  if ((isPastBudget && m_room == m_budget) || (m_isFull && m_ids && m_lastId)) {
    m_ids->push_back(*m_lastId);
    return;
  }
  if (isPastBudget && !m_atBudget)
    m_atBudget.emplace(m_json.size(), m_rowsWritten);
  const auto start = m_json.size();
  try {
    if (m_rowsWritten > 0)
      m_json.push_back(',');
    write(m_json);
    ++m_rowsWritten;
    m_largestRow = std::max(m_largestRow, m_json.size() - start);
    if (m_ids && m_lastId)
      m_ids->push_back(*m_lastId);
  } catch (...) {
    m_json.resize(start);
    throw;
  }
  if (m_leavesLarger && !isPastBudget && m_ids && m_lastId && m_json.size() - m_start > m_room) {
    // Its id stays where it is, the first of those not written.
    m_json.resize(start);
    --m_rowsWritten;
    m_isFull = true;
    return;
  }
  if (isPastBudget && m_json.size() - m_start > m_room) {
    cutToBudget();
    m_isFull = true;
  }
}

bool CEntityJsonWriter::adapt(IResultHandler& rows) {
  if (rows.getColumnCount() == 0)
    return false;
  const CRecordJsonWriter record(m_blank, rows, m_owned);
  forEachReadableRow(rows, [&] {
    ++m_rowsRead;
    if (const auto id = record.idColumn())
      m_lastId = rows.extractValueAsInt(*id);
    if (m_order && m_lastId) {
      // A row that comes in its place in the order is written at once, as finish() would write it: those made before
      // it come later in the order.
      if (m_inPlace < m_order->size() && (*m_order)[m_inPlace] == *m_lastId) {
        ++m_inPlace;
        place([&](std::string& json) { record.append(rows, json); });
      } else {
        make(record, rows, *m_lastId);
      }
      return;
    }
    place([&](std::string& json) { record.append(rows, json); });
  });
  return true;
}

// Past the room, the rows kept are those first in the order: the others are left out, to be read again for the next
// page, but for the first, so that a page always writes a row. The text of those left out is given back whenever it
// is as large as the room, so that what is made holds about twice the room and a row.
void CEntityJsonWriter::make(const CRecordJsonWriter& record, const IResultHandler& rows, int id) {
  if (m_positions.empty()) {
    for (std::size_t position = 0; position < m_order->size(); ++position)
      m_positions.emplace_back((*m_order)[position], position);
    std::sort(m_positions.begin(), m_positions.end());
    m_made.reserve(m_room + m_room / 8);  // grown a row at a time, it would be copied as often as it doubles
  }
  const auto found = std::lower_bound(m_positions.begin(), m_positions.end(), std::make_pair(id, std::size_t{0}));
  if (found == m_positions.end() || found->first != id)
    return;  // not of the order, as a row of a range may be
  const auto position = found->second;
  const auto start = m_made.size();
  try {
    record.append(rows, m_made);
  } catch (...) {
    m_made.resize(start);
    throw;
  }
  m_madeRows.push_back({id, position, start, m_made.size() - start, /*isMade*/ true});
  m_keptBytes += m_made.size() - start;
  if (!m_ids)
    return;
  const auto later = [this](std::size_t one, std::size_t other) {
    return m_madeRows[one].position < m_madeRows[other].position;
  };
  m_kept.push_back(m_madeRows.size() - 1);
  std::push_heap(m_kept.begin(), m_kept.end(), later);
  while (m_keptBytes > m_room && m_kept.size() > 1) {
    std::pop_heap(m_kept.begin(), m_kept.end(), later);
    auto& left = m_madeRows[m_kept.back()];
    m_kept.pop_back();
    left.isMade = false;
    m_keptBytes -= left.size;
  }
  if (m_made.size() - m_keptBytes < std::max<std::size_t>(m_room, 1))
    return;
  std::string kept;
  kept.reserve(m_keptBytes + m_room / 8);
  for (auto& row : m_madeRows) {
    if (!row.isMade)
      continue;
    kept.append(m_made, row.start, row.size);
    row.start = kept.size() - row.size;
  }
  m_made.swap(kept);
}

void CEntityJsonWriter::finish() {
  if (!m_order || m_madeRows.empty())
    return;
  const auto byId = [](const Made& row, int id) { return row.id < id; };
  std::sort(m_madeRows.begin(), m_madeRows.end(), [](const Made& a, const Made& b) { return a.id < b.id; });
  bool isCut = false;
  for (const int id : *m_order) {
    const auto found = std::lower_bound(m_madeRows.begin(), m_madeRows.end(), id, byId);
    if (found == m_madeRows.end() || found->id != id)
      continue;  // gone meanwhile
    m_lastId = id;
    isCut = isCut || !found->isMade;
    if (isCut)
      m_ids->push_back(id);
    else
      place([&](std::string& json) { json.append(m_made, found->start, found->size); });
  }
  std::string().swap(m_made);
  m_madeRows.clear();
  m_positions.clear();
  m_kept.clear();
  m_keptBytes = 0;
}

void CEntityJsonWriter::cutToBudget() {
  if (const auto mark = std::exchange(m_atBudget, std::nullopt)) {
    m_json.resize(mark->first);
    m_rowsWritten = mark->second;
  }
}

}  // namespace database::common::adapters
