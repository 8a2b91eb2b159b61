#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace automation {

class CRule;

/// Knows which rules run, and lets the threads that want to change one take turns. Any thread may call.
class CStartedRules {
public:
  /// Stands for one run of a rule, which may start again while somebody still waits for the end of that run.
  using Run = unsigned long;

  /// The sole right to start, stop or change one rule; the constructor waits for it. The end of a script needs none, so
  /// the holder may wait for an interpreter.
  class CTurn {
  public:
    CTurn(CStartedRules& rules, int ruleId);
    ~CTurn();
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;

    int ruleId() const { return m_ruleId; }

  private:
    CStartedRules& m_rules;
    const int m_ruleId;
  };

  /// Throws CRuleException once closed.
  void add(int ruleId, const boost::shared_ptr<CRule>& rule);
  /// Refuses all later rules, and returns the ids of those that run.
  std::vector<int> close();
  bool isClosed() const;

  bool contains(int ruleId);

  /// Asks the rule's script to stop. Nothing when it does not run.
  std::optional<Run> requestStop(int ruleId);
  /// False when that run still lasts at the deadline.
  bool waitForEnd(int ruleId, Run run, std::chrono::steady_clock::time_point deadline);

  /// Ends the rule's run, if it has one. `record`, which must not throw, is called before anybody learns of that.
  void remove(
      int ruleId, const std::function<void()>& record = [] {});

private:
  struct Entry {
    Run run;
    boost::shared_ptr<CRule> rule;  // null while the run is being removed
  };

  /// Waits out a removal in progress.
  Entry* find(std::unique_lock<std::mutex>& lock, int ruleId);

  mutable std::mutex m_mutex;  // guards all below
  std::condition_variable m_changed;
  std::map<int, Entry> m_entries;
  std::set<int> m_turnsTaken;
  Run m_lastRun = 0;
  bool m_isClosed = false;
};

}  // namespace automation
