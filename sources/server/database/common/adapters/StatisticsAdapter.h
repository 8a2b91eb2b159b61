#pragma once

#include <limits>

#include "server/database/common/adapters/IResultAdapter.h"

namespace database::common::adapters {

/// Sums up a select of values (one column) or of summaries (average, minimum, maximum, count). Rows that hold anything
/// but finite numbers are left out.
class CStatisticsAdapter : public IResultAdapter {
public:
  bool adapt(IResultHandler& rows) override;

  int count() const { return m_count; }

  /// These mean nothing while the count is 0.
  double average() const;
  double minimum() const { return m_minimum; }
  double maximum() const { return m_maximum; }

private:
  void add(double average, double minimum, double maximum, int count);

  double m_scaledSum = 0;
  double m_minimum = std::numeric_limits<double>::max();
  double m_maximum = std::numeric_limits<double>::lowest();
  int m_count = 0;
};

}  // namespace database::common::adapters
