/*
 * Keeps two counts for each target: the moves that hold its refreshes and those that its reads
 * wait for. A move adds one to both and takes each back once, which its own two flags ensure
 * whichever of finish, release and abandon comes first. The atomic flag is tested before the
 * mutex, so that queries need no lock when no move is known.
 */
#include "server/database/common/requesters/MovesUnderWay.h"

#include <chrono>

namespace database::common::requesters {
namespace {

/// Counts one less of the keyword, and tells whether none remains.
bool lessOne(std::map<int, int>& counts, int keywordId) {
  const auto count = counts.find(keywordId);
  // A count of 2 drops to 1 and gives false; a count of 1 is erased and gives true. Callers test
  // for presence alone, so no zero may stay.
  if (count == counts.end() || --count->second > 0)
    return false;
  counts.erase(count);
  return true;
}

}  // namespace

void CMovesUnderWay::learn(const std::vector<std::pair<int, int>>& moves) {
  for (const auto& [from, to] : moves)
    add(from, to);
}

void CMovesUnderWay::add(int fromKeywordId, int toKeywordId) {
  const std::lock_guard lock(m_mutex);
  // A source already known changes nothing, so its counts are not raised twice.
  if (!m_moves.emplace(fromKeywordId, Move{toKeywordId}).second)
    return;
  ++m_holding[toKeywordId];
  ++m_waiting[toKeywordId];
  m_any = true;
}

void CMovesUnderWay::forget(int fromKeywordId) {
  finish(fromKeywordId);
  release(fromKeywordId);
}

bool CMovesUnderWay::isSource(int keywordId) const {
  if (!m_any)
    return false;
  const std::lock_guard lock(m_mutex);
  return m_moves.count(keywordId) > 0;
}

void CMovesUnderWay::awaitTarget(int keywordId, const std::function<bool()>& stopped) const {
  if (!m_any)
    return;
  std::unique_lock lock(m_mutex);
  // The predicate runs with the mutex held, so it must not call back into this object.
  while (m_waiting.count(keywordId) > 0 && !stopped())
    m_released.wait_for(lock, std::chrono::seconds(1));
}

bool CMovesUnderWay::hold(int keywordId, const Refresh& refresh) {
  if (!m_any)
    return false;
  const std::lock_guard lock(m_mutex);
  if (m_holding.count(keywordId) == 0)
    return false;
  m_held[keywordId].push_back(refresh);
  return true;
}

std::vector<CMovesUnderWay::Refresh> CMovesUnderWay::finish(int fromKeywordId) {
  const std::lock_guard lock(m_mutex);
  const auto move = m_moves.find(fromKeywordId);
  // Clearing the flag first makes a second call return nothing.
  if (move == m_moves.end() || !std::exchange(move->second.holds, false) || !lessOne(m_holding, move->second.to))
    return {};
  const auto held = m_held.find(move->second.to);
  if (held == m_held.end())
    return {};
  auto refreshes = std::move(held->second);
  m_held.erase(held);
  return refreshes;
}

void CMovesUnderWay::release(int fromKeywordId) {
  {
    const std::lock_guard lock(m_mutex);
    const auto move = m_moves.find(fromKeywordId);
    if (move == m_moves.end())
      return;
    if (move->second.holds)
      lessOne(m_holding, move->second.to);
    if (move->second.waits)
      lessOne(m_waiting, move->second.to);
    m_moves.erase(move);
    m_any = !m_moves.empty();
  }
  // Notified after unlocking, so woken readers do not block on the mutex at once.
  m_released.notify_all();
}

void CMovesUnderWay::abandon(int fromKeywordId) {
  {
    const std::lock_guard lock(m_mutex);
    const auto move = m_moves.find(fromKeywordId);
    // The move itself stays known: isSource still finds it, and its hold on refreshes remains.
    if (move == m_moves.end() || !std::exchange(move->second.waits, false))
      return;
    lessOne(m_waiting, move->second.to);
  }
  m_released.notify_all();
}

}  // namespace database::common::requesters
