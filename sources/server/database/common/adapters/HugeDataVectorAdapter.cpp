#include "server/database/common/adapters/HugeDataVectorAdapter.h"

#include "server/database/common/FiniteNumber.h"
#include "shared/DataContainer.h"
#include "shared/exception/Exception.h"

namespace database::common::adapters {
namespace {

constexpr int kDateColumn = 1;
constexpr int kAverageColumn = 3;
constexpr int kMinimumColumn = 4;
constexpr int kMaximumColumn = 5;

std::string jsonNumber(const IResultHandler& rows, int column) {
  auto text = rows.extractValueAsString(column);
  return toFiniteNumber(text) ? std::move(text) : "null";
}

}  // namespace

bool CHugeDataVectorAdapter::adapt(IResultHandler& rows) {
  if (rows.getColumnCount() <= kMaximumColumn) {
    m_answer = failureAnswer("invalid query column count");
    return false;
  }

  std::string answer = R"({"result":true,"message":"","data":{"data":[)";
  for (const char* separator = ""; rows.nextStep(); separator = ",") {
    answer.append(separator);
    answer.append(R"({"avg":)").append(jsonNumber(rows, kAverageColumn));
    answer.append(R"(,"min":)").append(jsonNumber(rows, kMinimumColumn));
    answer.append(R"(,"date":")").append(rows.extractValueAsString(kDateColumn));
    answer.append(R"(","max":)").append(jsonNumber(rows, kMaximumColumn)).append("}");
  }
  m_answer = std::move(answer.append("]}}"));
  return true;
}

std::vector<std::string> CHugeDataVectorAdapter::getResults() const {
  throw shared::exception::CNotSupported("CHugeDataVectorAdapter::getResults");
}

std::string CHugeDataVectorAdapter::failureAnswer(const std::string& message) {
  shared::CDataContainer answer;
  answer.set("result", false);
  answer.set("message", message);
  return answer.serialize();
}

}  // namespace database::common::adapters
