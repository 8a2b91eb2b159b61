#pragma once

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "server/web/http/Message.h"

namespace web::handlers {

/// Lets a client keep a file for two minutes, and then ask whether its digest is still the same. Any thread may call.
class CWebsiteCacheManager {
public:
  /// Reads "server.noWebServerCache" from the startup options in the service locator.
  CWebsiteCacheManager();

  /// Sets the cache headers, and tells whether the client's copy of the file is current. The status is that of the
  /// file as it was opened.
  bool checkCache(const std::string& file, const struct stat& status, const http::Request& request,
                  http::Answer& answer) const;

private:
  struct Digest {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    std::string text;
  };

  std::string entityTagOf(const std::string& file, const struct stat& status) const;

  const bool m_noCache;
  mutable std::mutex m_computing;  // one digest at a time, so that many clients of a large file wait for one reading
  mutable std::mutex m_mutex;      // guards m_digests, and is taken inside m_computing
  mutable std::map<std::string, Digest> m_digests;
};

}  // namespace web::handlers
