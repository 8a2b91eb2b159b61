#pragma once

#include <string>

#include "server/database/common/adapters/IResultAdapter.h"

namespace database::common::adapters {

/// Writes rows of AcquisitionSummary, with the columns in the table's order, straight into the JSON text of an array of
/// their records: a chart can ask for tens of thousands, too many for records and a tree on a small machine.
class CHugeDataVectorAdapter : public IResultAdapterEx<std::string> {
public:
  bool adapt(IResultHandler& rows) override;

  /// Throws CNotSupported.
  std::vector<std::string> getResults() const override;

  /// The array of the last select that was read to its end; empty after a select of other columns.
  const std::string& getRawResults() const& { return m_rows; }
  std::string getRawResults() && { return std::move(m_rows); }

private:
  std::string m_rows;
};

}  // namespace database::common::adapters
