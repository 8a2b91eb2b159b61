/*
 * Streams the rows of a select into one JSON string: the column count is checked first, then each
 * row is appended as an object while it is read.
 */
#include "server/database/common/adapters/HugeDataVectorAdapter.h"

#include "server/database/common/FiniteNumber.h"
#include "shared/exception/Exception.h"

namespace database::common::adapters {
namespace {

constexpr int kDateColumn = 1;
constexpr int kAverageColumn = 3;
constexpr int kMinimumColumn = 4;
constexpr int kMaximumColumn = 5;

// JSON has no NaN or infinity, so text that is not a finite number becomes null.
std::string jsonNumber(const IResultHandler& rows, int column) {
  auto text = rows.extractValueAsString(column);
  return toFiniteNumber(text) ? std::move(text) : "null";
}

}  // namespace

bool CHugeDataVectorAdapter::adapt(IResultHandler& rows) {
  if (rows.getColumnCount() <= kMaximumColumn) {
    m_rows.clear();
    return false;
  }

  // Built apart from m_rows, so that a read that throws leaves the former array whole.
  std::string json = "[";
  // The separator is empty before the first row, so a select without rows gives [].
  for (const char* separator = ""; rows.nextStep(); separator = ",") {
    json.append(separator);
    json.append(R"({"avg":)").append(jsonNumber(rows, kAverageColumn));
    json.append(R"(,"min":)").append(jsonNumber(rows, kMinimumColumn));
    json.append(R"(,"date":")").append(rows.extractValueAsString(kDateColumn));
    json.append(R"(","max":)").append(jsonNumber(rows, kMaximumColumn)).append("}");
  }
  m_rows = std::move(json.append("]"));
  return true;
}

std::vector<std::string> CHugeDataVectorAdapter::getResults() const {
  throw shared::exception::CNotSupported("CHugeDataVectorAdapter::getResults");
}

}  // namespace database::common::adapters
