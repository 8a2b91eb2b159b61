/*
 * Walks results row by row, either handing each row to a callback or copying it as text into a
 * map.
 */
#include "server/database/common/adapters/ValueAdapters.h"

#include <algorithm>
#include <new>

#include "shared/Log.h"

namespace database::common::adapters {

void forEachReadableRow(IResultHandler& rows, const std::function<void()>& read) {
  while (rows.nextStep()) {
    try {
      read();
    } catch (const std::bad_alloc&) {
      // Caught before std::exception, its base, so that a lack of memory is not taken for a bad
      // row.
      throw;
    } catch (const std::exception& exception) {
      VIRELO_LOG(error) << "Skipping a row that cannot be read : " << exception.what();
    }
  }
}

bool CGenericAdapter::adapt(IResultHandler& rows) {
  const int columnCount = rows.getColumnCount();
  std::vector<std::string> names;
  names.reserve(std::max(columnCount, 0));
  for (int column = 0; column < columnCount; ++column)
    names.push_back(rows.getColumnName(column));
  if (names.empty())
    return false;

  while (rows.nextStep()) {
    auto& row = m_results.emplace_back();
    int column = 0;
    // The column advances even when emplace refuses a repeated name: of a, a, b the map holds
    // columns 0 and 2.
    for (const auto& name : names)
      row.emplace(name, rows.extractValueAsString(column++));
  }
  return true;
}

}  // namespace database::common::adapters
