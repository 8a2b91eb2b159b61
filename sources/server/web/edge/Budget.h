#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "server/web/http/ConnectionLimits.h"

namespace web::edge {

/// What the loops may hold at once of one thing, for all their connections: bytes of bodies or of answers, or
/// connections. A body takes its most before any of it is read, so that the bodies under way can always end and give it
/// back. Any thread may call.
class CBudget {
public:
  explicit CBudget(std::size_t most) : m_most(most) {}
  CBudget(const CBudget&) = delete;
  CBudget& operator=(const CBudget&) = delete;

  /// Called, by the thread that gives some back, each time there is room again after a loop found none. The function
  /// must outlive the budget's users.
  void onRoom(std::function<void()> wake) {
    const std::lock_guard lock(m_mutex);
    m_wakes.push_back(std::move(wake));
  }

  /// Takes them when they fit, or when nothing is held (a body larger than the whole budget then waits for all the
  /// others to end); else false, and the wakes are called once some are given back.
  bool take(std::size_t count) {
    if (tryTake(count))
      return true;
    // Told first, so that what is given back meanwhile wakes the loop.
    m_isWanted = true;
    return tryTake(count);
  }

  /// Takes them whether they fit or not: for bytes that are held already.
  void add(std::size_t count) { m_held += count; }

  void release(std::size_t count) {
    m_held -= count;
    if (!m_isWanted.exchange(false))
      return;
    const std::lock_guard lock(m_mutex);
    for (const auto& wake : m_wakes)
      wake();
  }

  std::size_t held() const { return m_held.load(); }

private:
  bool tryTake(std::size_t count) {
    auto held = m_held.load();
    while (held == 0 || held + count <= m_most) {
      if (m_held.compare_exchange_weak(held, held + count))
        return true;
    }
    return false;
  }

  const std::size_t m_most;
  std::atomic<std::size_t> m_held{0};
  std::atomic<bool> m_isWanted{false};
  std::mutex m_mutex;  // guards m_wakes
  std::vector<std::function<void()>> m_wakes;
};

/// What all the loops of a server share, each bounding what strangers can make the server hold. Any thread may call.
struct Budgets {
  explicit Budgets(const http::ConnectionLimits& limits)
      : bodies(limits.bodyBudget),
        smallBodies(limits.smallBodyReserve),
        answers(limits.answerBudget),
        connections(limits.maximumConnections) {}

  /// The bodies of the requests under way, and the TLS handshakes.
  CBudget bodies;
  /// The small bodies that found no room in `bodies`.
  CBudget smallBodies;
  /// What answers have read from their sources and not sent yet.
  CBudget answers;
  /// One for each connection held, whatever it does, each of which holds a descriptor.
  CBudget connections;
};

}  // namespace web::edge
