#pragma once

#include <string>

#include "server/database/common/adapters/IResultAdapter.h"

namespace database::common::adapters {

/// Writes rows of AcquisitionSummary, with the columns in the table's order, straight into the JSON text of a web
/// answer: a chart can ask for tens of thousands, too many for records and a tree on a small machine.
class CHugeDataVectorAdapter : public IResultAdapterEx<std::string> {
public:
  bool adapt(IResultHandler& rows) override;

  /// Throws CNotSupported.
  std::vector<std::string> getResults() const override;

  /// The answer of the last select that was read to its end.
  const std::string& getRawResults() const& { return m_answer; }
  std::string getRawResults() && { return std::move(m_answer); }

  static std::string failureAnswer(const std::string& message);

private:
  std::string m_answer;
};

}  // namespace database::common::adapters
