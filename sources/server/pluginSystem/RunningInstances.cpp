/*
 * Keeps the instances by id and puts their starts and ends in order. An entry without an instance
 * marks its id as claimed: something starts, ends or works there, and callers for that id wait on
 * m_changed until settle stores an instance or erases the entry. Each claim draws a new run
 * number, which tells a later start of an id from an earlier one. Starters, work and destruction
 * run outside the mutex.
 */
#include "server/pluginSystem/RunningInstances.h"

#include <algorithm>

namespace pluginSystem {

/// Holds an id that does not run. When it goes, the id is free again or holds the instance given to `keep`.
class CRunningInstances::CClaim {
public:
  // Waits out another claim on the id. If an instance runs, m_run stays 0 and nothing is claimed.
  CClaim(CRunningInstances& owner, int id) : m_owner(owner), m_id(id) {
    std::unique_lock lock(m_owner.m_mutex);
    if (!m_owner.settledEntry(lock, id))
      m_run = m_owner.m_entries[id].run = ++m_owner.m_lastRun;
  }
  // Also runs when the starter or the work throws; m_instance is still empty then, so the id is
  // freed.
  ~CClaim() {
    if (isHeld())
      m_owner.settle(m_id, std::move(m_instance));
  }
  CClaim(const CClaim&) = delete;
  CClaim& operator=(const CClaim&) = delete;

  bool isHeld() const { return m_run != 0; }
  std::uint64_t run() const { return m_run; }
  void keep(Instance instance) { m_instance = std::move(instance); }

private:
  CRunningInstances& m_owner;
  const int m_id;
  std::uint64_t m_run = 0;
  Instance m_instance;
};

void CRunningInstances::start(int id, const Starter& startInstance) {
  CClaim claim(*this, id);
  // The end may be reported before keep has the instance; remove then waits for this claim to
  // settle.
  if (claim.isHeld())
    claim.keep(startInstance([this, id, run = claim.run()] { m_remover.post([this, id, run] { remove(id, run); }); }));
}

// The work must not call find, start or whileStopped for this id, nor all: they would wait for
// this very claim.
bool CRunningInstances::whileStopped(int id, const std::function<void()>& work) {
  const CClaim claim(*this, id);
  if (claim.isHeld())
    work();
  return claim.isHeld();
}

CRunningInstances::Instance CRunningInstances::find(int id) const {
  std::unique_lock lock(m_mutex);
  const auto* entry = settledEntry(lock, id);
  return entry ? entry->instance : nullptr;
}

std::map<int, CRunningInstances::Instance> CRunningInstances::all() const {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] {
    return std::none_of(m_entries.begin(), m_entries.end(), [](const auto& entry) { return !entry.second.instance; });
  });
  std::map<int, Instance> instances;
  for (const auto& [id, entry] : m_entries)
    instances.emplace(id, entry.instance);
  return instances;
}

// Ids without an entry are ignored. If id 3 is noted with run 7, its restart as run 8 counts as
// gone.
bool CRunningInstances::waitUntilGone(const std::set<int>& ids, std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(m_mutex);
  std::map<int, std::uint64_t> runs;  // an instance that is started again meanwhile has gone all the same
  for (const auto& [id, entry] : m_entries)
    if (ids.count(id) != 0)
      runs.emplace(id, entry.run);

  return m_changed.wait_for(lock, timeout, [&] {
    return std::none_of(runs.begin(), runs.end(), [this](const auto& run) {
      const auto entry = m_entries.find(run.first);
      return entry != m_entries.end() && entry->second.run == run.second;
    });
  });
}

// The pointer is valid only under the lock. Each wake-up searches again, since the wait releases
// the mutex.
const CRunningInstances::Entry* CRunningInstances::settledEntry(std::unique_lock<std::mutex>& lock, int id) const {
  auto entry = m_entries.end();
  m_changed.wait(lock, [&] {
    entry = m_entries.find(id);
    return entry == m_entries.end() || entry->second.instance;
  });
  return entry == m_entries.end() ? nullptr : &entry->second;
}

void CRunningInstances::remove(int id, std::uint64_t run) {
  std::unique_lock lock(m_mutex);
  const auto* entry = settledEntry(lock, id);
  // A repeated or late report carries an old run and must not end the newer instance.
  if (!entry || entry->run != run)
    return;
  auto instance = std::move(m_entries[id].instance);
  lock.unlock();

  // The id stays claimed meanwhile, so whoever waits for the end finds the threads and the queues gone too.
  instance.reset();
  settle(id, nullptr);
}

void CRunningInstances::settle(int id, Instance instance) {
  const std::lock_guard lock(m_mutex);
  if (instance)
    m_entries[id].instance = std::move(instance);
  else
    m_entries.erase(id);
  // Wakes all, as the waiters look for different ids and conditions.
  m_changed.notify_all();
}

}  // namespace pluginSystem
