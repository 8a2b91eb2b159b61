#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace dataAccessLayer {

/// Counts the plugins' values that a full disk kept from being stored, all the plugins' together: a warning when the
/// first fails, one a period with the count of that period, and a line once values are stored again, with the count of
/// the whole time. A floor of free room counts its refusals itself. Any thread may call.
class CFullDiskTally {
public:
  using Clock = std::chrono::steady_clock;

  explicit CFullDiskTally(std::function<Clock::time_point()> now = Clock::now,
                          std::chrono::seconds period = std::chrono::minutes(1));

  /// The one of the process.
  static CFullDiskTally& instance();

  void failed(std::uint64_t values);
  /// Values were stored: ends the time of a full disk, if one was under way.
  void stored();

private:
  const std::function<Clock::time_point()> m_now;
  const std::chrono::seconds m_period;
  std::atomic<bool> m_isFull{false};  // read without the mutex by each store
  std::mutex m_mutex;                 // guards what follows, and each change of m_isFull
  std::uint64_t m_ofPeriod = 0;
  std::uint64_t m_total = 0;
  Clock::time_point m_since;
  Clock::time_point m_periodBegin;
};

}  // namespace dataAccessLayer
