/*
 * Sets a file's cache headers and compares its digest with the one the client sent; with caching
 * switched off the answer is not to be stored and the client's copy never counts as current.
 */
#include "server/web/poco/WebsiteCacheManager.h"

#include "server/startupOptions/IStartupOptions.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/encryption/Md5.h"

namespace web::poco {

CWebsiteCacheManager::CWebsiteCacheManager()
    : m_noCache(shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>()->getNoWebServerCacheFlag()) {
}

bool CWebsiteCacheManager::checkCache(const std::string& file, const Request& request, Response& response) const {
  if (m_noCache) {
    response.set("Cache-Control", "no-cache, no-store, must-revalidate");
    return false;
  }

  const auto entityTag = shared::encryption::computeFileMd5(file);
  // Set before the comparison, so that a 304 renews the two minutes too.
  response.set("Cache-Control", "private, max-age=120");
  response.set("ETag", entityTag);  // without quotes, as the web client expects it
  return shared::equalsIgnoringCase(request.get("If-None-Match", Request::EMPTY), entityTag);
}

}  // namespace web::poco
