#pragma once

#include <algorithm>
#include <chrono>

namespace database::common {

/// The size of the next step of a long piece of work on the database, each step a turn of its own, so that a step
/// takes about as long as a statement that others may wait for: the size doubles after a quick step and halves after a
/// slow one, within its bounds. One user at a time.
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
    const auto took = Clock::now() - start;
    if (took > kTurn)
      m_size = std::max(1, m_size / 2);
    else if (took < kTurn / 2 && done == m_size)
      m_size = std::min(m_most, m_size * 2);
    return done;
  }

private:
  int m_size;
  const int m_most;
};

}  // namespace database::common
