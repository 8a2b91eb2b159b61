/*
 * Walks the system's linked list of interface addresses and copies out the IPv4 ones; an interface
 * with two of them gives two results.
 */
#include "shared/NetworkHelper.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

#include "shared/exception/Exception.h"

namespace shared {

std::vector<Poco::Net::IPAddress> CNetworkHelper::getLocalIps() {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0)
    throw exception::CException("Unable to list local IPs");
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(first, ::freeifaddrs);

  std::vector<Poco::Net::IPAddress> addresses;
  for (const auto* entry = first; entry; entry = entry->ifa_next) {
    // An entry without an address has a null ifa_addr, hence that test comes first.
    if (entry->ifa_addr && (entry->ifa_flags & IFF_UP) && entry->ifa_addr->sa_family == AF_INET)
      addresses.emplace_back(*entry->ifa_addr);
  }
  return addresses;
}

}  // namespace shared
