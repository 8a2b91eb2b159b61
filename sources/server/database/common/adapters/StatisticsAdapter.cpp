#include "server/database/common/adapters/StatisticsAdapter.h"

#include <algorithm>
#include <cmath>

#include "server/database/common/FiniteNumber.h"

namespace database::common::adapters {
namespace {

// Keeps the sum of any number of the largest doubles finite and, being a power of two, costs no precision.
constexpr double kScale = 0x1p-32;

}  // namespace

bool CStatisticsAdapter::adapt(IResultHandler& rows) {
  const int columns = rows.getColumnCount();
  if (columns != 1 && columns != 4)
    return false;

  while (rows.nextStep()) {
    if (columns == 4) {
      add(rows.extractValueAsDouble(0), rows.extractValueAsDouble(1), rows.extractValueAsDouble(2),
          rows.extractValueAsInt(3));
    } else if (const auto value = toFiniteNumber(rows.extractValueAsString(0))) {
      add(*value, *value, *value, 1);
    }
  }
  return true;
}

// Rounding alone would put the average of three times 0.1 above their maximum.
double CStatisticsAdapter::average() const {
  return std::max(m_minimum, std::min(m_scaledSum / m_count / kScale, m_maximum));
}

void CStatisticsAdapter::add(double average, double minimum, double maximum, int count) {
  if (!std::isfinite(average) || !std::isfinite(minimum) || !std::isfinite(maximum) || count < 1)
    return;
  m_scaledSum += average * kScale * count;
  m_minimum = std::min(m_minimum, minimum);
  m_maximum = std::max(m_maximum, maximum);
  m_count += count;
}

}  // namespace database::common::adapters
