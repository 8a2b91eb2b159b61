#pragma once

#include <string>

#include "server/web/poco/Http.h"

namespace web::poco {

/// Lets a client keep a file for two minutes, and then ask whether its digest is still the same. Any thread may call.
class CWebsiteCacheManager {
public:
  /// Reads "server.noWebServerCache" from the startup options in the service locator.
  CWebsiteCacheManager();

  /// Sets the cache headers, and tells whether the client's copy of the file is current.
  bool checkCache(const std::string& file, const Request& request, Response& response) const;

private:
  const bool m_noCache;
};

}  // namespace web::poco
