#include "server/web/authentication/LoginBan.h"

#include <algorithm>

#include "shared/Log.h"

namespace authentication {
namespace {

namespace pt = boost::posix_time;

const pt::time_duration& longestBan() {
  static const pt::time_duration hour = pt::hours(1);
  return hour;
}

const pt::time_duration& memory() {
  static const pt::time_duration day = pt::hours(24);
  return day;
}

// Past the free failures: 1 s, 2 s, 4 s... and never more than the longest ban.
pt::time_duration banAfter(int excessFailures) {
  constexpr int kDoublingsToAnHour = 12;  // 2^12 s is more than an hour
  if (excessFailures > kDoublingsToAnHour)
    return longestBan();
  return std::min(pt::time_duration(pt::seconds(1L << (excessFailures - 1))), longestBan());
}

std::chrono::seconds roundedUp(const pt::time_duration& duration) {
  const auto microseconds = duration.total_microseconds();
  return std::chrono::seconds((microseconds + 999'999) / 1'000'000);
}

}  // namespace

CLoginBan::CLoginBan(int freeFailures, shared::currentTime::CProvider clock)
    : m_freeFailures(std::max(freeFailures, 1)), m_clock(std::move(clock)) {}

CLoginBan::Attempt CLoginBan::attempt(std::string_view address, std::string_view credentials,
                                      const std::function<bool()>& check) {
  const std::lock_guard lock(m_mutex);
  const auto now = m_clock.now();
  const auto known = find(address, now);
  if (known != m_byLastFailure.end() && now < known->bannedUntil)
    return {EOutcome::kPostponed, roundedUp(known->bannedUntil - now)};

  if (check()) {
    if (known != m_byLastFailure.end()) {
      m_addresses.erase(known->address);
      m_byLastFailure.erase(known);
    }
    return {EOutcome::kAccepted};
  }
  fail(known, address, std::hash<std::string_view>()(credentials), now);
  return {EOutcome::kRefused};
}

CLoginBan::Addresses::iterator CLoginBan::find(std::string_view address, pt::ptime now) {
  const auto position = m_addresses.find(address);
  if (position == m_addresses.end())
    return m_byLastFailure.end();
  auto& failures = *position->second;
  if (now - failures.last > memory()) {
    failures.count = 0;
    failures.bannedUntil = pt::ptime(pt::min_date_time);
  }
  // The wall clock may have been set back since: a ban never lasts longer than it was set for.
  if (failures.bannedUntil - now > failures.ban)
    failures.bannedUntil = now + failures.ban;
  return position->second;
}

void CLoginBan::fail(Addresses::iterator known, std::string_view address, std::size_t credentials, pt::ptime now) {
  if (known == m_byLastFailure.end()) {
    if (m_addresses.size() >= kMaximumAddresses) {
      m_addresses.erase(m_byLastFailure.back().address);
      m_byLastFailure.pop_back();
    }
    m_byLastFailure.emplace_front().address = address;
    m_addresses.emplace(m_byLastFailure.front().address, m_byLastFailure.begin());
  } else if (known->count > 0 && known->lastCredentials == credentials) {
    return;
  } else {
    m_byLastFailure.splice(m_byLastFailure.begin(), m_byLastFailure, known);
  }

  auto& failures = m_byLastFailure.front();
  failures.last = now;
  failures.lastCredentials = credentials;
  if (++failures.count <= m_freeFailures)
    return;
  failures.ban = banAfter(failures.count - m_freeFailures);
  failures.bannedUntil = now + failures.ban;
  VIRELO_LOG(warning) << "Logins from " << failures.address << " have failed " << failures.count
                      << " times: the next is checked in " << failures.ban.total_seconds() << " s";
}

}  // namespace authentication
