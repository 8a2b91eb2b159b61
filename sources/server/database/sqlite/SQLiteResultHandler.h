#pragma once

#include <utility>

#include <sqlite3.h>

#include "server/database/DatabaseException.h"
#include "server/database/common/IResultHandler.h"
#include "server/database/common/Utf8Texts.h"
#include "shared/Log.h"

namespace database::sqlite {

/// The cursor over a statement that has made its first step: only that step can find the file locked and be tried
/// again, and only after it are the columns known for certain.
class CSQLiteResultHandler final : public common::IResultHandler {
public:
  CSQLiteResultHandler(sqlite3_stmt* statement, int firstStep) : m_statement(statement), m_lastStep(firstStep) {}

  int getColumnCount() const override { return sqlite3_column_count(m_statement); }
  std::string getColumnName(int column) const override { return sqlite3_column_name(m_statement, column); }

  bool nextStep() override {
    m_texts.clear();
    if (!std::exchange(m_isBeforeFirstRow, false) && m_lastStep == SQLITE_ROW)
      m_lastStep = sqlite3_step(m_statement);
    if (m_lastStep != SQLITE_ROW && m_lastStep != SQLITE_DONE)
      throwSelectFailure(sqlite3_errmsg(sqlite3_db_handle(m_statement)));
    return m_lastStep == SQLITE_ROW;
  }

  bool isValueNull(int column) const override { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
  int extractValueAsInt(int column) const override { return sqlite3_column_int(m_statement, column); }
  double extractValueAsDouble(int column) const override { return sqlite3_column_double(m_statement, column); }
  bool extractValueAsBool(int column) const override { return extractValueAsInt(column) == 1; }
  const void* extractValueAsBlob(int column) const override { return sqlite3_column_blob(m_statement, column); }

  std::string extractValueAsString(int column) const override { return std::string(extractValueAsText(column)); }

  std::string_view extractValueAsText(int column) const override {
    // The text first, as its length is that of the text once the value is one.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return text
               ? m_texts.of(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))))
               : std::string_view();
  }

  // These read the cell's own value, which sqlite3_column_type(), _int() and _text() read too, taken once: the
  // connection has no mutex to take, as one thread at a time uses it.
  std::optional<int> extractValueAsIntUnlessNull(int column) const override {
    sqlite3_value* const value = sqlite3_column_value(m_statement, column);
    if (sqlite3_value_type(value) == SQLITE_NULL)
      return std::nullopt;
    return sqlite3_value_int(value);
  }

  std::optional<std::string_view> extractValueAsStoredText(int column) const override {
    // Only NULL, an empty blob or a failure to convert has no text, and only NULL stays NULL once read as text.
    sqlite3_value* const value = sqlite3_column_value(m_statement, column);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text)
      return sqlite3_value_type(value) == SQLITE_NULL ? std::nullopt : std::optional<std::string_view>(std::in_place);
    return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  }

  [[noreturn]] static void throwSelectFailure(const std::string& message) {
    VIRELO_LOG(error) << "Fail to execute query : " << message;
    throw CDatabaseException(message, CDatabaseException::kStatementFailed);
  }

private:
  sqlite3_stmt* const m_statement;
  int m_lastStep;
  bool m_isBeforeFirstRow = true;
  common::CUtf8Texts m_texts;
};

}  // namespace database::sqlite
