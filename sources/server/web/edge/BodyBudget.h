#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "server/web/http/ConnectionLimits.h"

namespace web::edge {

/// The bytes of request bodies that the loops may hold at once, for all their connections. A body takes its most before
/// any of it is read, so that the bodies under way can always end and give it back. Any thread may call.
class CBodyBudget {
public:
  explicit CBodyBudget(std::size_t most) : m_most(most) {}
  CBodyBudget(const CBodyBudget&) = delete;
  CBodyBudget& operator=(const CBodyBudget&) = delete;

  /// Called, by the thread that gives some back, each time there is room again after a loop found none. The function
  /// must outlive the budget's users.
  void onRoom(std::function<void()> wake) {
    const std::lock_guard lock(m_mutex);
    m_wakes.push_back(std::move(wake));
  }

  /// Takes the bytes when they fit, or when nothing is held (a body larger than the whole budget then waits for all
  /// the others to end); else false, and the wakes are called once some are given back.
  bool take(std::size_t bytes) {
    if (tryTake(bytes))
      return true;
    // Told first, so that what is given back meanwhile wakes the loop.
    m_isWanted = true;
    return tryTake(bytes);
  }

  void release(std::size_t bytes) {
    m_held -= bytes;
    if (!m_isWanted.exchange(false))
      return;
    const std::lock_guard lock(m_mutex);
    for (const auto& wake : m_wakes)
      wake();
  }

  std::size_t held() const { return m_held.load(); }

private:
  bool tryTake(std::size_t bytes) {
    auto held = m_held.load();
    while (held == 0 || held + bytes <= m_most) {
      if (m_held.compare_exchange_weak(held, held + bytes))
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
  CBodyBudget bodies;
  /// The small bodies that found no room in `bodies`.
  CBodyBudget smallBodies;
  /// What answers have read from their sources and not sent yet.
  CBodyBudget answers;
  /// One for each connection held, whatever it does, each of which holds a descriptor.
  CBodyBudget connections;
};

}  // namespace web::edge
