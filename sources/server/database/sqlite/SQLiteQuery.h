#pragma once

#include "server/database/common/Query.h"

namespace database::sqlite {

class CSQLiteQuery final : public common::CQuery {
public:
  // A JSON array.
  CQuery& appendOneOf(Sql keyword, const Expression& field, const std::vector<int>& ids) override {
    return appendCondition(
        keyword, field, "IN",
        CFunction("(SELECT value FROM json_each(", Expression::ownText(listOf('[', ids, ']')), "))"));
  }

  // Each row is found by its key in the order of the array, rather than the array put into an index first.
  CQuery& selectAllWithKeys(const common::CDatabaseTable& table, const std::vector<int>& ids) override {
    return fromKeys(select(CFunction(table, ".*")), table, ids);
  }

  // In the order of the array, which needs no sort.
  CQuery& selectValuesOfKeys(const common::CDatabaseTable& table, const common::CDatabaseColumn& column,
                             const std::vector<int>& ids) override {
    return fromKeys(select(tableColumn(table.getName(), common::CDatabaseColumn(table.getKey())),
                           tableColumn(table.getName(), column)),
                    table, ids);
  }

  CFunction dateToClientTime(const Expression& field) const override {
    return CFunction("(strftime('%s', isodate(", field, ")) * 1000)");
  }

private:
  static CQuery& fromKeys(CQuery& query, const common::CDatabaseTable& table, const std::vector<int>& ids) {
    query.from(CFunction("(SELECT value AS pageKey FROM json_each(", Expression::ownText(listOf('[', ids, ']')),
                         ")) CROSS JOIN ", table));
    return query.where(tableColumn(table.getName(), common::CDatabaseColumn(table.getKey())), "=",
                       CFunction("pageKey"));
  }
};

}  // namespace database::sqlite
