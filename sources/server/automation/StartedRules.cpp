/*
 * Keeps the running rules by id under one mutex, with one condition variable that tells of
 * returned turns and erased entries. A run gets its number in add(), requestStop() hands that
 * number out, and waitForEnd() waits until that run is gone. remove() first empties the entry and
 * erases it once the end is recorded; lookups through find() wait out the time between.
 */
#include "server/automation/StartedRules.h"

#include "server/automation/Rule.h"
#include "server/automation/RuleException.h"

namespace automation {

CStartedRules::CTurn::CTurn(CStartedRules& rules, int ruleId) : m_rules(rules), m_ruleId(ruleId) {
  std::unique_lock lock(rules.m_mutex);
  rules.m_changed.wait(lock, [&] { return rules.m_turnsTaken.count(ruleId) == 0; });
  rules.m_turnsTaken.insert(ruleId);
}

CStartedRules::CTurn::~CTurn() {
  const std::lock_guard lock(m_rules.m_mutex);
  m_rules.m_turnsTaken.erase(m_ruleId);
  m_rules.m_changed.notify_all();
}

void CStartedRules::add(int ruleId, const boost::shared_ptr<CRule>& rule) {
  const std::lock_guard lock(m_mutex);
  if (m_isClosed)
    throw CRuleException("the server is stopping");
  m_entries.emplace(ruleId, Entry{++m_lastRun, rule});
}

std::vector<int> CStartedRules::close() {
  const std::lock_guard lock(m_mutex);
  m_isClosed = true;
  std::vector<int> ids;
  for (const auto& [id, entry] : m_entries)
    ids.push_back(id);
  return ids;
}

bool CStartedRules::isClosed() const {
  const std::lock_guard lock(m_mutex);
  return m_isClosed;
}

bool CStartedRules::contains(int ruleId) {
  std::unique_lock lock(m_mutex);
  return find(lock, ruleId) != nullptr;
}

std::optional<CStartedRules::Run> CStartedRules::requestStop(int ruleId) {
  std::unique_lock lock(m_mutex);
  const auto* found = find(lock, ruleId);
  if (!found)
    return std::nullopt;
  // The copy shares ownership, so the rule outlives a concurrent remove() while it is called
  // without the lock.
  const auto entry = *found;
  lock.unlock();
  entry.rule->requestStop();
  return entry.run;
}

bool CStartedRules::waitForEnd(int ruleId, Run run, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_until(lock, deadline, [&] {
    const auto entry = m_entries.find(ruleId);
    // A different number means that the awaited run ended and the rule was started anew.
    return entry == m_entries.end() || entry->second.run != run;
  });
}

void CStartedRules::remove(int ruleId, const std::function<void()>& record) {
  std::unique_lock lock(m_mutex);
  auto* entry = find(lock, ruleId);
  if (!entry)
    return;
  auto rule = std::move(entry->rule);
  lock.unlock();

  // The rule is released before its end is recorded, and both happen unlocked, so other rules are
  // not held up. The emptied entry makes a second remove() wait and then find nothing.
  rule.reset();
  record();

  lock.lock();
  m_entries.erase(ruleId);
  m_changed.notify_all();
}

CStartedRules::Entry* CStartedRules::find(std::unique_lock<std::mutex>& lock, int ruleId) {
  for (;; m_changed.wait(lock)) {
    const auto entry = m_entries.find(ruleId);
    if (entry == m_entries.end())
      return nullptr;
    if (entry->second.rule)
      return &entry->second;
  }
}

}  // namespace automation
