#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "server/pluginSystem/IInstance.h"
#include "shared/JobThread.h"

namespace pluginSystem {

/// The instances that run, by id. One leaves only after it has reported its end.
///
/// Any thread may call. No instance is made, called or destroyed under the lock: meanwhile its id is claimed, and only
/// those who ask for that id wait.
class CRunningInstances {
public:
  using Instance = boost::shared_ptr<IInstance>;
  /// Starts an instance that will call `onEnded`, on any thread.
  using Starter = std::function<Instance(std::function<void()> onEnded)>;

  /// Does nothing when the instance runs.
  void start(int id, const Starter& startInstance);

  /// Does the work while nobody can start the instance. False, with nothing done, when it runs.
  bool whileStopped(int id, const std::function<void()>& work);

  /// Empty when the instance does not run.
  Instance find(int id) const;
  std::map<int, Instance> all() const;

  /// Whether all have gone in time.
  bool waitUntilGone(const std::set<int>& ids, std::chrono::steady_clock::duration timeout) const;

private:
  class CClaim;

  /// Without an instance, the id is claimed.
  struct Entry {
    std::uint64_t run = 0;  // tells the end of this run from that of an earlier one
    Instance instance;
  };

  const Entry* settledEntry(std::unique_lock<std::mutex>& lock, int id) const;
  void remove(int id, std::uint64_t run);
  void settle(int id, Instance instance);

  mutable std::mutex m_mutex;  // guards m_entries and m_lastRun
  mutable std::condition_variable m_changed;
  std::map<int, Entry> m_entries;
  std::uint64_t m_lastRun = 0;

  shared::CJobThread m_remover{"PluginRemover"};  // an instance can't be destroyed on the thread that reports its end
};

}  // namespace pluginSystem
