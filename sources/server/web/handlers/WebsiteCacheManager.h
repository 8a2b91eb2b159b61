#pragma once

#include <sys/stat.h>

#include <string>

#include "server/web/http/Message.h"

namespace web::handlers {

/// Lets a client keep a file for two minutes, and then ask whether the file is still the same version. Any thread may
/// call.
class CWebsiteCacheManager {
public:
  /// Reads "server.noWebServerCache" from the startup options in the service locator.
  CWebsiteCacheManager();

  /// Sets the cache headers, and tells whether the client's copy of the file is current. The status is that of the
  /// file as it was opened; the file itself is not read.
  bool checkCache(const struct stat& status, const http::Request& request, http::Answer& answer) const;

private:
  const bool m_noCache;
};

}  // namespace web::handlers
