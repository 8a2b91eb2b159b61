#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace shared {

/// The things that run, by id, such as plugin instances or rules. An id runs one thing at a time, and each run has a
/// number of its own, so that whoever waits for the end of a run is not fooled by the next one.
///
/// Any thread may call. No thing is made, called or destroyed under the lock: meanwhile its id is in passage, and only
/// those who ask for that id wait. Work done while an id is held stopped (`whileStopped`) holds up none who only look.
template <typename T>
class CRunningSet {
public:
  using Thing = boost::shared_ptr<T>;
  using Run = std::uint64_t;

  struct Running {
    Run run = 0;
    Thing thing;  // null while the id is in passage
  };

  /// Holds an id that does not run, so that nobody starts it meanwhile; the constructor waits out a passage. When the
  /// claim goes, the id is free again, or runs what was given to `keep`. Not held when the id runs or the set is
  /// closed.
  class CClaim {
  public:
    CClaim(CRunningSet& set, int id) : m_set(set), m_id(id) {
      std::unique_lock lock(m_set.m_mutex);
      if (!m_set.m_isClosed && !m_set.claimable(lock, id))
        m_run = m_set.m_entries[id].run = ++m_set.m_lastRun;
    }
    ~CClaim() {
      if (isHeld())
        m_set.settle(m_id, std::move(m_thing));
    }
    CClaim(const CClaim&) = delete;
    CClaim& operator=(const CClaim&) = delete;

    bool isHeld() const { return m_run != 0; }
    Run run() const { return m_run; }
    void keep(Thing thing) { m_thing = std::move(thing); }

  private:
    CRunningSet& m_set;
    const int m_id;
    Run m_run = 0;
    Thing m_thing;
  };

  /// The sole right to start, stop or change one id, whether it runs or not; the constructor waits for it. The end of a
  /// run needs none, so the holder may wait for that end.
  class CTurn {
  public:
    CTurn(CRunningSet& set, int id) : m_set(set), m_id(id) {
      std::unique_lock lock(m_set.m_mutex);
      m_set.m_changed.wait(lock, [&] { return m_set.m_turnsTaken.count(id) == 0; });
      m_set.m_turnsTaken.insert(id);
    }
    ~CTurn() {
      const std::lock_guard lock(m_set.m_mutex);
      m_set.m_turnsTaken.erase(m_id);
      m_set.m_changed.notify_all();
    }
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;

    int id() const { return m_id; }

  private:
    CRunningSet& m_set;
    const int m_id;
  };

  /// Runs a thing that is made already. Nothing when the id runs or the set is closed.
  std::optional<Run> add(int id, Thing thing) {
    CClaim claim(*this, id);
    if (!claim.isHeld())
      return std::nullopt;
    claim.keep(std::move(thing));
    return claim.run();
  }

  /// Does the work while the id does not run and nobody can start it; the id is looked up meanwhile as one that does
  /// not run, at once. False, with nothing done, when the id runs or the set is closed.
  template <typename Work>
  bool whileStopped(int id, Work&& work) {
    {
      std::unique_lock lock(m_mutex);
      if (m_isClosed || claimable(lock, id))
        return false;
      m_heldStopped.insert(id);
    }
    struct Release {
      CRunningSet& set;
      int id;
      ~Release() {
        const std::lock_guard lock(set.m_mutex);
        set.m_heldStopped.erase(id);
        set.m_changed.notify_all();
      }
    } release{*this, id};
    work();
    return true;
  }

  /// Nothing when the id does not run.
  std::optional<Running> running(int id) const {
    std::unique_lock lock(m_mutex);
    const auto* entry = settled(lock, id);
    return entry ? std::optional<Running>(*entry) : std::nullopt;
  }
  /// Empty when the id does not run.
  Thing find(int id) const {
    const auto entry = running(id);
    return entry ? entry->thing : nullptr;
  }
  std::map<int, Thing> all() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] {
      return std::all_of(m_entries.begin(), m_entries.end(), [](const auto& entry) { return entry.second.thing; });
    });
    std::map<int, Thing> things;
    for (const auto& [id, entry] : m_entries)
      things.emplace(id, entry.thing);
    return things;
  }

  /// Refuses all later claims, and returns the ids that run.
  std::vector<int> close() {
    const std::lock_guard lock(m_mutex);
    m_isClosed = true;
    std::vector<int> ids;
    for (const auto& entry : m_entries)
      ids.push_back(entry.first);
    return ids;
  }
  bool isClosed() const {
    const std::lock_guard lock(m_mutex);
    return m_isClosed;
  }

  /// Whether each of these runs has ended by the deadline. An id that runs again meanwhile has ended its run all the
  /// same.
  bool waitForEnds(const std::map<int, Run>& runs, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] {
      return std::none_of(runs.begin(), runs.end(), [this](const auto& run) {
        const auto entry = m_entries.find(run.first);
        return entry != m_entries.end() && entry->second.run == run.second;
      });
    });
  }
  /// The same for the runs that these ids have now.
  bool waitUntilGone(const std::set<int>& ids, std::chrono::steady_clock::duration timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::map<int, Run> runs;
    {
      const std::lock_guard lock(m_mutex);
      for (const auto& [id, entry] : m_entries)
        if (ids.count(id) != 0)
          runs.emplace(id, entry.run);
    }
    return waitForEnds(runs, deadline);
  }

  /// Ends the id's run, if it has one, and if it is the given run when one is given. The thing is destroyed outside the
  /// lock, and then `record`, which must not throw, is called; meanwhile the id stays in passage, so that whoever
  /// waits for the end finds what the thing held gone, and what `record` did done.
  void remove(
      int id, std::optional<Run> run = std::nullopt, const std::function<void()>& record = [] {}) {
    std::unique_lock lock(m_mutex);
    const auto* entry = settled(lock, id);
    if (!entry || (run && entry->run != *run))
      return;
    auto thing = std::move(m_entries[id].thing);
    lock.unlock();

    thing.reset();
    record();
    settle(id, nullptr);
  }

private:
  using Entry = Running;

  /// Waits out a passage; null when the id does not run.
  const Entry* settled(std::unique_lock<std::mutex>& lock, int id) const { return await(lock, id, false); }
  /// The same, and waits out the work of one who holds the id stopped.
  const Entry* claimable(std::unique_lock<std::mutex>& lock, int id) const { return await(lock, id, true); }

  const Entry* await(std::unique_lock<std::mutex>& lock, int id, bool forClaim) const {
    auto entry = m_entries.end();
    m_changed.wait(lock, [&] {
      entry = m_entries.find(id);
      return (entry == m_entries.end() || entry->second.thing) && !(forClaim && m_heldStopped.count(id) != 0);
    });
    return entry == m_entries.end() ? nullptr : &entry->second;
  }

  void settle(int id, Thing thing) {
    const std::lock_guard lock(m_mutex);
    if (thing)
      m_entries[id].thing = std::move(thing);
    else
      m_entries.erase(id);
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;  // guards all below
  mutable std::condition_variable m_changed;
  std::map<int, Entry> m_entries;
  std::set<int> m_turnsTaken;
  std::set<int> m_heldStopped;
  Run m_lastRun = 0;
  bool m_isClosed = false;
};

}  // namespace shared
