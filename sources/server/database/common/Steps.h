#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

namespace database::common {

/// The size of the next step of a long piece of work on the database, each step a turn of its own, so that a step
/// takes about as long as a statement that others may wait for: the next step is as large as fits in the turn at the
/// pace of the last one, within its bounds, growing at most twofold at a time and only after a step that did all it
/// was given. A step's own cost (its commit) thus shrinks it no further than the turn asks, as a load that slows every
/// step shrinks it only while it lasts. One user at a time.
class CSteps {
public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kTurn{40};

  CSteps(int first, int most) : m_size(std::clamp(first, 1, most)), m_most(most) {}

  int size() const { return m_size; }

  /// Runs one step of the current size, which answers how much it did, and adapts the size to its duration.
  template <typename Step>
  int run(Step&& step) {
    const auto start = Clock::now();
    const int done = step(m_size);
    adapt(done, Clock::now() - start);
    return done;
  }

  /// Sizes the next step after one that did `done` of the current size in `took`.
  void adapt(int done, Clock::duration took) {
    // Aimed a little short of the turn, as steps of one size differ in time; rounded up, so that a step of a few rows
    // that takes a fraction of the turn still grows.
    constexpr auto kAim = kTurn * 7 / 8;
    const double fits = m_size * std::chrono::duration<double>(kAim) / std::max(took, Clock::duration(1));
    const double largest = done < m_size ? m_size : std::min(m_most, m_size * 2);
    m_size = static_cast<int>(std::clamp(std::ceil(fits), 1.0, largest));
  }

private:
  int m_size;
  const int m_most;
};

}  // namespace database::common
