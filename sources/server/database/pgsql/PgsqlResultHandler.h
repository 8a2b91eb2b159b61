#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "server/database/common/IResultHandler.h"
#include "server/database/common/Utf8Texts.h"
#include "server/database/pgsql/PgsqlLibrary.h"

namespace database::pgsql {

/// The answer to one statement, in text format. It needs its connection no more.
class CPgsqlResultHandler final : public common::IResultHandler {
public:
  /// Takes the result over; null stands for a failure.
  CPgsqlResultHandler(boost::shared_ptr<const CPgsqlLibrary> library, PGresult* result)
      : m_library(std::move(library)), m_result(result, m_library->PQclear) {}

  ExecStatusType status() const { return m_library->PQresultStatus(m_result.get()); }
  bool succeeded() const {
    return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK || status() == PGRES_SINGLE_TUPLE;
  }
  /// A null result, which stands for a failure, is none.
  bool isNone() const { return !m_result; }
  int changedRows() const { return toInt(m_library->PQcmdTuples(m_result.get())); }

  /// Empty when the server gave none.
  std::string sqlState() const {
    const char* code = m_library->PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE);
    return code ? code : "";
  }

  int getColumnCount() const override { return m_library->PQnfields(m_result.get()); }
  std::string getColumnName(int column) const override { return m_library->PQfname(m_result.get(), column); }
  bool nextStep() override {
    m_texts.clear();
    return ++m_row < m_library->PQntuples(m_result.get());
  }

  bool isValueNull(int column) const override { return m_library->PQgetisnull(m_result.get(), m_row, column) == 1; }
  // A database of the encoding SQL_ASCII, the default of a cluster made without a locale, takes any bytes as text.
  std::string extractValueAsString(int column) const override { return std::string(extractValueAsText(column)); }
  std::string_view extractValueAsText(int column) const override {
    return m_texts.of({cell(column), static_cast<std::size_t>(m_library->PQgetlength(m_result.get(), m_row, column))});
  }
  // In text format a NULL reads as an empty text, as an empty value does: only an empty cell is asked which it is.
  std::optional<std::string_view> extractValueAsStoredText(int column) const override {
    const auto size = static_cast<std::size_t>(m_library->PQgetlength(m_result.get(), m_row, column));
    if (size == 0 && isValueNull(column))
      return std::nullopt;
    return std::string_view(cell(column), size);
  }
  double extractValueAsDouble(int column) const override { return std::strtod(cell(column), nullptr); }
  bool extractValueAsBool(int column) const override { return extractValueAsInt(column) == 1; }
  const void* extractValueAsBlob(int column) const override { return cell(column); }

  /// A condition that holds is "t" here, where SQLite gives 1.
  int extractValueAsInt(int column) const override { return toIntOrCondition(cell(column)); }
  std::optional<int> extractValueAsIntUnlessNull(int column) const override {
    const char* const text = cell(column);
    if (*text == '\0' && isValueNull(column))
      return std::nullopt;
    return toIntOrCondition(text);
  }

private:
  static int toIntOrCondition(const char* text) { return *text == 't' ? 1 : toInt(text); }

  // The integers that the server writes, up to nine digits, are read at once; any other text as strtol reads it.
  static int toInt(const char* text) {
    const char* at = text + (*text == '-');
    const char* const first = at;
    int value = 0;
    while (at - first < 9 && *at >= '0' && *at <= '9')
      value = value * 10 + (*at++ - '0');
    if (at == first || (*at >= '0' && *at <= '9'))
      return static_cast<int>(std::strtol(text, nullptr, 10));
    return *text == '-' ? -value : value;
  }

  const char* cell(int column) const {
    const char* text = m_library->PQgetvalue(m_result.get(), m_row, column);
    return text ? text : "";
  }

  boost::shared_ptr<const CPgsqlLibrary> m_library;
  std::unique_ptr<PGresult, decltype(&::PQclear)> m_result;
  int m_row = -1;
  common::CUtf8Texts m_texts;
};

}  // namespace database::pgsql
