#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "shared/currentTime/Provider.h"

namespace authentication {

/// Makes an address whose logins failed too often wait before its next credentials are checked: after the free
/// failures, 1 s after the next one, and twice as long after each further one, up to an hour. Each address waits
/// alone, so that a guesser never slows a login from elsewhere. The same wrong credentials again, as a browser sends
/// them with each request of a page, are no new failure. A right login, or a day without a failure, forgets the
/// address. Any thread may call.
///
/// It holds at most kMaximumAddresses addresses, 150 to 200 bytes each (under 256 KiB in all). Past that, an address
/// that never had to wait makes room first, the one that failed least recently; one that waits stays until its wait
/// ends. An address that finds no room, or is pushed out, counts one failure for all the addresses that the ban does
/// not hold, which then wait together as one address does; meanwhile every address that it does not hold waits with
/// them, but for the last kMaximumResidents addresses that logged in. So a guesser over a thousand addresses is held
/// as one over a few, and the residents who logged in since the start are not held with it. Only a right login makes
/// an address a resident, so a guesser cannot push one out; kMaximumResidents is more than the websockets that the
/// server keeps, so that clients that log in once each do not push out a resident either.
class CLoginBan {
public:
  static constexpr std::size_t kMaximumAddresses = 1024;
  static constexpr std::size_t kMaximumResidents = 256;

  CLoginBan(int freeFailures, shared::currentTime::CProvider clock = shared::currentTime::Provider());

  enum class EOutcome { kAccepted, kRefused, kPostponed };

  struct Attempt {
    EOutcome outcome;
    std::chrono::seconds wait{0};  // when postponed, until the address may try again (rounded up)
  };

  /// Runs check() of the credentials (the value of an Authorization header, say) unless the address must wait, in
  /// which case nothing is checked. The check runs under the ban's lock, so that the attempts that one address makes
  /// at once are counted one after the other: it must be quick, and must not call the ban.
  Attempt attempt(std::string_view address, std::string_view credentials, const std::function<bool()>& check);

private:
  struct Failures {
    std::string address;
    int count = 0;
    boost::posix_time::ptime last;
    boost::posix_time::ptime bannedUntil{boost::posix_time::min_date_time};
    boost::posix_time::time_duration ban;  // the length of the last ban; zero for one that never waited
    std::size_t lastCredentials = 0;       // their hash: a wrong password is not kept
  };
  using Addresses = std::list<Failures>;

  /// Brings the failures up to now: a day without one forgets them.
  void age(Failures& failures, boost::posix_time::ptime now) const;
  /// m_neverBanned.end() for an address that is not held.
  Addresses::iterator find(std::string_view address, boost::posix_time::ptime now);
  void fail(Addresses::iterator known, std::string_view address, std::size_t credentials, boost::posix_time::ptime now);
  /// Whether there is room for one more address; when the ban is full, it makes room if it may.
  bool makeRoom(boost::posix_time::ptime now);
  void count(Failures& failures, boost::posix_time::ptime now);
  Addresses& listOf(const Failures& failures);

  const int m_freeFailures;
  const shared::currentTime::CProvider m_clock;

  std::mutex m_mutex;       // guards the five below, and runs the checks one at a time
  Addresses m_neverBanned;  // the most recent failure first
  Addresses m_banned;       // those that had to wait, the most recent failure first
  std::unordered_map<std::string_view, Addresses::iterator> m_addresses;  // keys view into the two lists
  Failures m_others;                                                      // of the addresses that are not held
  std::deque<std::string> m_residents;                                    // that logged in, the latest first
};

}  // namespace authentication
