#include "server/database/common/adapters/EntityAdapters.h"

#include <algorithm>

#include "server/database/entities/FieldDescription.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::common::adapters {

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

bool CEntityJsonWriter::adapt(IResultHandler& rows) {
  if (rows.getColumnCount() == 0)
    return false;
  struct Member {
    std::string start;  // the separator and the key
    const entities::FieldDescription* field;
    int column;              // -1 when the row has none
    std::string blankValue;  // for want of a column
  };
  std::vector<Member> members;
  std::vector<bool> known(static_cast<std::size_t>(rows.getColumnCount()));
  std::optional<int> idColumn;
  for (const auto& field : m_blank.fieldList()) {
    auto& member = members.emplace_back(Member{members.empty() ? "{" : ",", &field, -1, {}});
    shared::CDataContainer::appendJson(member.start, field.key);
    member.start.push_back(':');
    for (int column = 0; field.readCell && column < rows.getColumnCount(); ++column) {
      if (!known[column] && shared::equalsIgnoringCase(field.column, rows.getColumnName(column))) {
        known[column] = true;
        member.column = column;
        if (field.key == "id")
          idColumn = column;
        break;
      }
    }
    if (member.column < 0)
      field.appendJson(m_blank, member.blankValue);
  }
  std::vector<int> unknown;
  for (int column = 0; column < rows.getColumnCount(); ++column) {
    if (!known[column])
      unknown.push_back(column);
  }

  forEachReadableRow(rows, [&] {
    ++m_rowsRead;
    if (idColumn)
      m_lastId = rows.extractValueAsInt(*idColumn);
    const auto start = m_json.size();
    try {
      for (const int column : unknown)
        VIRELO_LOG(warning) << "Unknown column Name= " << rows.getColumnName(column)
                            << " Value=" << rows.extractValueAsString(column);
      if (m_rowsWritten > 0)
        m_json.push_back(',');
      for (const auto& member : members) {
        m_json.append(member.start);
        if (member.column < 0)
          m_json.append(member.blankValue);
        else
          member.field->appendCellJson(m_blank, rows, member.column, m_json);
      }
      m_json.push_back('}');
      ++m_rowsWritten;
    } catch (...) {
      m_json.resize(start);
      throw;
    }
  });
  return true;
}

}  // namespace database::common::adapters
