#include "server/logging/RefusalLog.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace logging {
namespace {

struct Follow {
  std::string address;
  CRefusalLog::Clock::time_point since;  // of its first line
  std::uint64_t spent = 0;
  std::uint64_t unwritten = 0;
};

// The refusals of one kind.
struct Kind {
  std::string name;
  std::list<Follow> followed;                                                   // the newest first
  std::unordered_map<std::string_view, std::list<Follow>::iterator> byAddress;  // keys view into followed
  CRefusalLog::Clock::time_point othersSince;
  std::uint64_t others = 0;  // of the addresses that found no room, since othersSince
};

struct Untold {
  const Kind* kind;
  std::string address;  // empty for the addresses that found no room
  std::uint64_t count;
};

}  // namespace

struct CRefusalLog::Implementation {
  Implementation(std::function<Clock::time_point()> clock, std::chrono::seconds length)
      : now(std::move(clock)), period(length) {}

  const std::function<Clock::time_point()> now;
  const std::chrono::seconds period;
  std::mutex mutex;       // guards kinds
  std::list<Kind> kinds;  // few, and never removed: the untold refer to them

  Kind& kindOf(std::string_view name) {
    for (auto& kind : kinds)
      if (kind.name == name)
        return kind;
    return kinds.emplace_back(Kind{std::string(name), {}, {}, {}, 0});
  }

  // Forgets the addresses whose period has ended, keeping what they left out to be told.
  void endPeriods(Kind& kind, Clock::time_point at, std::vector<Untold>& untold) const {
    while (!kind.followed.empty() && at - kind.followed.back().since >= period) {
      auto& ended = kind.followed.back();
      kind.byAddress.erase(ended.address);
      if (ended.unwritten > 0)
        untold.push_back({&kind, std::move(ended.address), ended.unwritten});
      kind.followed.pop_back();
    }
    if (kind.others > 0 && at - kind.othersSince >= period)
      untold.push_back({&kind, {}, std::exchange(kind.others, 0)});
  }

  void tell(const std::vector<Untold>& untold) const {
    const shared::CLogSource fromNoSource({});
    for (const auto& left : untold) {
      if (left.address.empty())
        VIRELO_LOG(warning) << "Left out of the log: " << left.count << " " << left.kind->name
                            << " from addresses past the " << kAddressesOfAKind << " followed, in " << period.count()
                            << " s";
      else
        VIRELO_LOG(warning) << "Left out of the log: " << left.count << " more " << left.kind->name << " from "
                            << left.address << ", in the " << period.count() << " s from the first written";
    }
  }
};

CRefusalLog::CRefusalLog(std::function<Clock::time_point()> now, std::chrono::seconds period)
    : m_implementation(std::make_unique<Implementation>(std::move(now), period)) {}

CRefusalLog::~CRefusalLog() = default;

CRefusalLog& CRefusalLog::instance() {
  static CRefusalLog log;
  return log;
}

bool CRefusalLog::admitSourceLine(std::string_view source) {
  return instance().admit(source, "lines", 1, kLinesOfASource);
}

bool CRefusalLog::admit(std::string_view address, std::string_view kindName, std::uint64_t cost,
                        std::uint64_t allowance) {
  auto& self = *m_implementation;
  std::vector<Untold> untold;
  bool isWritten = false;
  {
    const std::lock_guard lock(self.mutex);
    const auto now = self.now();
    auto& kind = self.kindOf(kindName);
    for (auto& each : self.kinds)
      self.endPeriods(each, now, untold);
    if (const auto known = kind.byAddress.find(address); known != kind.byAddress.end()) {
      auto& follow = *known->second;
      isWritten = follow.spent + cost <= allowance;
      if (isWritten)
        follow.spent += cost;
      else
        ++follow.unwritten;
    } else if (kind.followed.size() >= kAddressesOfAKind) {
      if (kind.others++ == 0)
        kind.othersSince = now;
    } else {
      kind.followed.push_front({std::string(address), now, cost, 0});
      kind.byAddress.emplace(kind.followed.front().address, kind.followed.begin());
      isWritten = true;
    }
  }
  self.tell(untold);
  return isWritten;
}

}  // namespace logging
