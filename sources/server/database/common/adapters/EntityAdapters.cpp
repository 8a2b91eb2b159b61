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

}  // namespace database::common::adapters
