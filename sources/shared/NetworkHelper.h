#pragma once

#include <vector>

#include <Poco/Net/IPAddress.h>

namespace shared {

class CNetworkHelper {
public:
  /// The IPv4 addresses of the interfaces that are up, loopback included. Throws CException.
  static std::vector<Poco::Net::IPAddress> getLocalIps();
};

}  // namespace shared
