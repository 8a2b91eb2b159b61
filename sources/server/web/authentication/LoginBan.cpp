/*
 * Decides under one lock whether a login is checked, and records how it ended. Held addresses sit
 * in two lists, by whether they ever had to wait, with a map that leads to their nodes. attempt()
 * finds and ages the entry, refuses to check while a wait runs, and then either forgets the
 * address or lets fail() count against it. Addresses without an entry share one counter, which
 * recent residents are spared.
 */
#include "server/web/authentication/LoginBan.h"

#include <algorithm>

#include "server/logging/RefusalLog.h"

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
  // Needs at least 1, as count() gives it, or the shift would be negative. 1 gives 1 s, 12 gives
  // 2048 s, and 13 has already returned the hour.
  return std::min(pt::time_duration(pt::seconds(1L << (excessFailures - 1))), longestBan());
}

std::chrono::seconds roundedUp(const pt::time_duration& duration) {
  const auto microseconds = duration.total_microseconds();
  // Rounded down, the last part of a wait would read as 0 s: 1.5 s gives 2, and exactly 2 s stays
  // 2.
  return std::chrono::seconds((microseconds + 999'999) / 1'000'000);
}

}  // namespace

CLoginBan::CLoginBan(int freeFailures, shared::currentTime::CProvider clock)
    : m_freeFailures(std::max(freeFailures, 1)), m_clock(std::move(clock)) {
  m_others.address = "addresses that the ban does not hold";
  // A default ptime is no date, and age() subtracts this one before any failure has set it.
  m_others.last = pt::ptime(pt::min_date_time);
}

CLoginBan::Attempt CLoginBan::attempt(std::string_view address, std::string_view credentials,
                                      const std::function<bool()>& check) {
  const std::lock_guard lock(m_mutex);
  const auto now = m_clock.now();
  const auto known = find(address, now);
  const auto isHeld = known != m_neverBanned.end();
  const auto resident = std::find(m_residents.begin(), m_residents.end(), address);
  // One that logged in lately never waits with the others, whom a guesser may keep waiting.
  const auto* waiting = isHeld ? &*known : resident == m_residents.end() ? &m_others : nullptr;
  // find() ages only the entries that are held.
  if (waiting == &m_others)
    age(m_others, now);
  if (waiting && now < waiting->bannedUntil)
    return {EOutcome::kPostponed, roundedUp(waiting->bannedUntil - now)};

  if (check()) {
    if (isHeld) {
      // The map goes first: its key views the address inside the node that the next line destroys.
      m_addresses.erase(known->address);
      listOf(*known).erase(known);
    }
    if (resident != m_residents.end())
      m_residents.erase(resident);
    else if (m_residents.size() == kMaximumResidents)
      m_residents.pop_back();
    m_residents.emplace_front(address);
    return {EOutcome::kAccepted};
  }
  fail(known, address, std::hash<std::string_view>()(credentials), now);
  return {EOutcome::kRefused};
}

void CLoginBan::age(Failures& failures, pt::ptime now) const {
  if (now - failures.last > memory()) {
    // The ban's length stays, since listOf() tells by it which list holds the node.
    failures.count = 0;
    failures.bannedUntil = pt::ptime(pt::min_date_time);
  }
  // The wall clock may have been set back since: a ban never lasts longer than it was set for.
  if (failures.bannedUntil - now > failures.ban)
    failures.bannedUntil = now + failures.ban;
}

CLoginBan::Addresses::iterator CLoginBan::find(std::string_view address, pt::ptime now) {
  const auto position = m_addresses.find(address);
  if (position == m_addresses.end())
    return m_neverBanned.end();
  age(*position->second, now);
  return position->second;
}

void CLoginBan::fail(Addresses::iterator known, std::string_view address, std::size_t credentials, pt::ptime now) {
  if (known == m_neverBanned.end()) {
    if (!makeRoom(now))
      return count(m_others, now);
    m_neverBanned.emplace_front().address = address;
    known = m_neverBanned.begin();
    // The key and the iterator stay good because list nodes never move, not even when spliced into
    // the other list.
    m_addresses.emplace(known->address, known);
  } else if (known->count > 0 && known->lastCredentials == credentials) {
    return;
  }

  // Looked up before count(), which may set the first ban and so change what listOf() answers.
  auto& was = listOf(*known);
  known->lastCredentials = credentials;
  count(*known, now);
  auto& is = listOf(*known);
  is.splice(is.begin(), was, known);
}

CLoginBan::Addresses& CLoginBan::listOf(const Failures& failures) {
  return failures.ban.is_zero() ? m_neverBanned : m_banned;
}

bool CLoginBan::makeRoom(pt::ptime now) {
  if (m_addresses.size() < kMaximumAddresses)
    return true;
  auto& from = m_neverBanned.empty() ? m_banned : m_neverBanned;
  // From the back, the oldest failure comes first. Among the banned, only one whose wait is over
  // may leave.
  auto leaving = std::find_if(from.rbegin(), from.rend(), [&](const Failures& failures) {
    return &from == &m_neverBanned || failures.bannedUntil <= now;
  });
  if (leaving == from.rend())
    return false;
  m_addresses.erase(leaving->address);
  // A reverse iterator's base() is one element further on, so the next one's base() is the node
  // itself.
  from.erase(std::next(leaving).base());
  count(m_others, now);  // what it failed is not forgotten
  return true;
}

void CLoginBan::count(Failures& failures, pt::ptime now) {
  failures.last = now;
  if (++failures.count <= m_freeFailures)
    return;
  // With 3 free failures, the fourth waits 1 s and the fifth 2 s.
  failures.ban = banAfter(failures.count - m_freeFailures);
  failures.bannedUntil = now + failures.ban;
  VIRELO_LOG_REFUSAL(failures.address, "logins that began a wait")
      << "Logins from " << failures.address << " have failed " << failures.count << " times: the next is checked in "
      << failures.ban.total_seconds() << " s";
}

}  // namespace authentication
