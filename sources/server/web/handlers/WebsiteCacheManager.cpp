#include "server/web/handlers/WebsiteCacheManager.h"

#include <chrono>
#include <ctime>

#include "server/startupOptions/IStartupOptions.h"
#include "shared/ServiceLocator.h"
#include "shared/Text.h"
#include "shared/encryption/Md5.h"

namespace web::handlers {
namespace {

// The system dates a change with a clock of a few milliseconds' steps: a file changed again within one shows the same
// time, and may keep its size.
constexpr std::chrono::milliseconds kTrustedAge(100);

bool isOldEnough(const timespec& modified) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age =
      std::chrono::seconds(now.tv_sec - modified.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - modified.tv_nsec);
  return age >= kTrustedAge;
}

bool isSameVersion(const struct stat& status, dev_t device, ino_t inode, off_t size, const timespec& modified) {
  return status.st_dev == device && status.st_ino == inode && status.st_size == size &&
         status.st_mtim.tv_sec == modified.tv_sec && status.st_mtim.tv_nsec == modified.tv_nsec;
}

}  // namespace

CWebsiteCacheManager::CWebsiteCacheManager()
    : m_noCache(shared::CServiceLocator::instance().get<startupOptions::IStartupOptions>()->getNoWebServerCacheFlag()) {
}

bool CWebsiteCacheManager::checkCache(const std::string& file, const struct stat& status, const http::Request& request,
                                      http::Answer& answer) const {
  if (m_noCache) {
    answer.set("Cache-Control", "no-cache, no-store, must-revalidate");
    return false;
  }

  const auto entityTag = entityTagOf(file, status);
  answer.set("Cache-Control", "private, max-age=120");
  answer.set("ETag", entityTag);  // without quotes, as the web client expects it
  return shared::equalsIgnoringCase(request.get("If-None-Match"), entityTag);
}

// Kept for each file until it changes, as reading a large one takes a while.
std::string CWebsiteCacheManager::entityTagOf(const std::string& file, const struct stat& status) const {
  const auto find = [&]() -> std::string {
    const std::lock_guard lock(m_mutex);
    const auto found = m_digests.find(file);
    if (found == m_digests.end())
      return {};
    const auto& digest = found->second;
    return isSameVersion(status, digest.device, digest.inode, digest.size, digest.modified) ? digest.text : "";
  };

  if (auto known = find(); !known.empty())
    return known;
  const std::lock_guard computing(m_computing);
  if (auto known = find(); !known.empty())
    return known;
  auto text = shared::encryption::computeFileMd5(file);
  if (isOldEnough(status.st_mtim)) {
    const std::lock_guard lock(m_mutex);
    m_digests[file] = {status.st_dev, status.st_ino, status.st_size, status.st_mtim, text};
  }
  return text;
}

}  // namespace web::handlers
