#pragma once

#include <chrono>
#include <cstddef>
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
class CLoginBan {
public:
  /// Past this many, the address that failed least recently is forgotten, so that a guesser with many addresses
  /// costs no more memory than that.
  static constexpr std::size_t kMaximumAddresses = 1024;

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
    boost::posix_time::time_duration ban;  // the length of the last ban
    std::size_t lastCredentials = 0;       // their hash: a wrong password is not kept
  };
  using Addresses = std::list<Failures>;

  /// m_byLastFailure.end() for an address that is not known.
  Addresses::iterator find(std::string_view address, boost::posix_time::ptime now);
  void fail(Addresses::iterator known, std::string_view address, std::size_t credentials, boost::posix_time::ptime now);

  const int m_freeFailures;
  const shared::currentTime::CProvider m_clock;

  std::mutex m_mutex;         // guards the two below, and runs the checks one at a time
  Addresses m_byLastFailure;  // the most recent first
  std::unordered_map<std::string_view, Addresses::iterator> m_addresses;  // keys view into m_byLastFailure
};

}  // namespace authentication
