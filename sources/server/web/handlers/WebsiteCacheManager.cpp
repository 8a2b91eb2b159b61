#include "server/web/handlers/WebsiteCacheManager.h"

#include <chrono>
#include <ctime>
#include <sstream>

#include "server/startupOptions/IStartupOptions.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"

namespace web::handlers {
namespace {

// The system dates a change with a clock of a few milliseconds' steps: a file changed again within one shows the same
// time, and may keep its size. A file younger than this gets no entity tag, so that no client holds one that two
// versions share.
constexpr std::chrono::milliseconds kTrustedAge(100);

bool isOldEnough(const timespec& modified) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age =
      std::chrono::seconds(now.tv_sec - modified.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - modified.tv_nsec);
  return age >= kTrustedAge;
}

// A version of a file is its inode, its size and the time of its last change; lower-case hexadecimal.
std::string entityTagOf(const struct stat& status) {
  const auto modified = static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ULL +
                        static_cast<unsigned long long>(status.st_mtim.tv_nsec);
  std::ostringstream text;
  text << std::hex << status.st_ino << '-' << status.st_size << '-' << modified;
  return text.str();
}

}  // namespace

CWebsiteCacheManager::CWebsiteCacheManager()
    : m_noCache(shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>()->getNoWebServerCacheFlag()) {
}

bool CWebsiteCacheManager::checkCache(const struct stat& status, const http::Request& request,
                                      http::Answer& answer) const {
  if (m_noCache) {
    answer.set("Cache-Control", "no-cache, no-store, must-revalidate");
    return false;
  }

  answer.set("Cache-Control", "private, max-age=120");
  if (!isOldEnough(status.st_mtim))
    return false;
  const auto entityTag = entityTagOf(status);
  answer.set("ETag", entityTag);  // without quotes, as the web client expects it
  return shared::equalsIgnoringCase(request.get("If-None-Match"), entityTag);
}

}  // namespace web::handlers
