/*
 * Treats a full disk as a state that failed() opens and stored() closes, both changing it under
 * one mutex. No timer runs: a period's warning is written by the first failure that comes once the
 * period is over.
 */
#include "server/dataAccessLayer/FullDiskTally.h"

#include <utility>

#include "shared/Log.h"

namespace dataAccessLayer {

CFullDiskTally::CFullDiskTally(std::function<Clock::time_point()> now, std::chrono::seconds period)
    : m_now(std::move(now)), m_period(period) {}

CFullDiskTally& CFullDiskTally::instance() {
  static CFullDiskTally tally;
  return tally;
}

void CFullDiskTally::failed(std::uint64_t values) {
  // Read before the lock, so a thread that waited may bring a time before m_periodBegin; the
  // negative difference just counts as within the period.
  const auto now = m_now();
  const std::lock_guard lock(m_mutex);
  if (!m_isFull) {
    m_isFull = true;
    m_since = m_periodBegin = now;
    m_total = m_ofPeriod = values;
    VIRELO_LOG(warning) << "The disk of the database is full : the plugins' values are not stored, and are counted "
                           "every "
                        << m_period.count() << " s until they are stored again";
    return;
  }
  m_total += values;
  m_ofPeriod += values;
  // With a period of 60 s, failures of 5 values at 0 s, 3 at 20 s and 2 at 70 s give one warning
  // here, of 10 values in 70 s.
  if (now - m_periodBegin < m_period)
    return;
  VIRELO_LOG(warning) << "The disk of the database is full : " << std::exchange(m_ofPeriod, 0)
                      << " values of the plugins were not stored in the last "
                      << std::chrono::duration_cast<std::chrono::seconds>(now - m_periodBegin).count() << " s";
  m_periodBegin = now;
}

void CFullDiskTally::stored() {
  if (!m_isFull)
    return;
  const auto now = m_now();
  const std::lock_guard lock(m_mutex);
  // Another thread may have closed the state since the unlocked check; without this second look
  // the line would appear twice.
  if (!m_isFull)
    return;
  m_isFull = false;
  VIRELO_LOG(information) << "The plugins' values are stored again : " << std::exchange(m_total, 0)
                          << " of them were not stored for a full disk, in "
                          << std::chrono::duration_cast<std::chrono::seconds>(now - m_since).count() << " s";
  m_ofPeriod = 0;
}

}  // namespace dataAccessLayer
