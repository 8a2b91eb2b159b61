#pragma once

#include "server/database/common/Query.h"

namespace database::sqlite {

class CSQLiteQuery final : public common::CQuery {
public:
  CFunction dateToClientTime(const Expression& field) const override {
    return CFunction("(strftime('%s', isodate(", field, ")) * 1000)");
  }
};

}  // namespace database::sqlite
