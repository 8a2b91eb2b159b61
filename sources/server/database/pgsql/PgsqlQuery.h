/*
 * Renders the parts of a query that PostgreSQL words in its own way: substrings, lists of ids,
 * dates and the insert that overwrites a row.
 */
#pragma once

#include "server/database/common/Query.h"

namespace database::pgsql {

class CPgsqlQuery final : public common::CQuery {
public:
  CQuery& fromIfRequired(Sql name) override { return from(common::CDatabaseTable(name)); }

  // `start` counts from 0 but SQL counts from 1: substr(field, 0, 15) gives "substring(field from
  // 1 for 15)".
  CFunction substr(const Expression& field, int start, int length) const override {
    return CFunction("substring(", field, " from ", start + 1, " for ", length, ")");
  }

  // An array, with which the index is searched.
  CQuery& appendOneOf(Sql keyword, const Expression& field, const std::vector<int>& ids) override {
    // One text holds all the ids, so the statement reads the same however many there are.
    return appendCondition(keyword, field, "= ANY",
                           CFunction("(CAST(", Expression::ownText(listOf('{', ids, '}')), " AS integer[]))"));
  }

  // A list of literals is parsed and planned with every statement, and a statement of its own for each list.
  CQuery& appendIn(Sql keyword, const Expression& field, const std::vector<int>& ids) override {
    return appendOneOf(keyword, field, ids);
  }

  // Milliseconds since the epoch; what follows the 15th character is dropped before the cast.
  CFunction dateToClientTime(const Expression& field) const override {
    return CFunction("cast(extract(epoch from cast(", substr(field, 0, 15), " AS timestamp)) * 1000 AS bigint)");
  }

private:
  CQuery& appendInsertOrReplace(const common::CDatabaseTable& table, const Columns& columns) override {
    auto clause = " ON CONFLICT (" + std::string(table.getKey()) + ") DO UPDATE";
    const char* separator = " SET ";
    // Columns a and b give " SET a=excluded.a, b=excluded.b"; a column not listed keeps its stored
    // value.
    for (const auto& column : columns) {
      clause.append(std::exchange(separator, ", ")).append(column.getName());
      clause.append("=excluded.").append(column.getName());
    }
    endWith(std::move(clause));
    return appendInsert("INSERT INTO", table, columns);
  }
};

}  // namespace database::pgsql
