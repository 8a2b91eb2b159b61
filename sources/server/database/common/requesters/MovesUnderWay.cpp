#include "server/database/common/requesters/MovesUnderWay.h"

#include <chrono>

namespace database::common::requesters {

void CMovesUnderWay::learn(const std::vector<std::pair<int, int>>& moves) {
  for (const auto& [from, to] : moves) {
    if (!isSource(from))
      add(from, to);
  }
}

void CMovesUnderWay::add(int fromKeywordId, int toKeywordId) {
  const std::lock_guard lock(m_mutex);
  if (!m_moves.emplace(fromKeywordId, toKeywordId).second)
    return;
  ++m_holding[toKeywordId];
  ++m_waiting[toKeywordId];
  m_any = true;
}

void CMovesUnderWay::forget(int fromKeywordId) {
  int to = 0;
  {
    const std::lock_guard lock(m_mutex);
    const auto move = m_moves.find(fromKeywordId);
    if (move == m_moves.end())
      return;
    to = move->second;
  }
  finish(fromKeywordId);
  release(to);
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
  if (move == m_moves.end())
    return {};
  const int to = move->second;
  m_moves.erase(move);
  if (--m_holding[to] > 0)
    return {};
  m_holding.erase(to);
  const auto held = m_held.find(to);
  if (held == m_held.end())
    return {};
  auto refreshes = std::move(held->second);
  m_held.erase(held);
  return refreshes;
}

void CMovesUnderWay::release(int toKeywordId) {
  {
    const std::lock_guard lock(m_mutex);
    const auto waiting = m_waiting.find(toKeywordId);
    if (waiting == m_waiting.end() || --waiting->second > 0)
      return;
    m_waiting.erase(waiting);
    m_any = !m_waiting.empty() || !m_moves.empty();
  }
  m_released.notify_all();
}

}  // namespace database::common::requesters
