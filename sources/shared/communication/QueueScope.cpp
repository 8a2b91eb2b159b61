/*
 * Derives a fixed word from the lock file's path and keeps it in one process-wide string, from
 * which queue names are built. The constructor sets the word, then uses the file lock to learn
 * whether other holders exist; only without any does it delete queue files that carry the word.
 * The destructor clears the word, after which names are made without it.
 */
#include "shared/communication/QueueScope.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cstdint>
#include <mutex>

#include <boost/filesystem/operations.hpp>

#include "shared/Text.h"
#include "shared/communication/QueueLink.h"

namespace shared::communication {
namespace {

namespace fs = boost::filesystem;

std::mutex& wordMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& word() {  // guarded by wordMutex()
  static std::string text;
  return text;
}

/// The same for a path in every run and every build: FNV-1a.
std::string wordOf(const std::string& path) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char character : path) {
    hash ^= character;
    hash *= 1099511628211ULL;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the right, the lowest four bits first, so leading zeros stay and the word always
  // has 16 digits: 0x1f ends in "001f".
  for (auto position = text.rbegin(); position != text.rend(); ++position, hash >>= 4)
    *position = kDigits[hash & 0xF];
  return text;
}

std::size_t removeQueues(const fs::path& folder, const std::string& scope) {
  std::size_t removed = 0;
  boost::system::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename().string();
    for (const auto* protocol : {&kPluginProtocol, &kInterpreterProtocol, &kScriptProtocol}) {
      boost::system::error_code unremovable;
      // A file that cannot be removed is not counted, and the search goes on.
      if (startsWith(name, concat(protocol->idPrefix, scope, '.')) && fs::remove(entry->path(), unremovable))
        ++removed;
    }
  }
  return removed;
}

}  // namespace

CQueueScope::CQueueScope(const fs::path& lockFile, const fs::path& queueFolder)
    : m_lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  boost::system::error_code error;
  // Resolved first, so that different spellings of one path, or links to it, give the same word.
  const auto path = fs::weakly_canonical(fs::absolute(lockFile), error);
  const auto scope = wordOf((error ? fs::absolute(lockFile).lexically_normal() : path).string());
  {
    const std::lock_guard lock(wordMutex());
    word() = scope;
  }

  if (!m_lock.isOpen())
    return;
  // Does not wait: it fails at once while another process holds even a shared lock, and then
  // nothing is removed.
  if (::flock(m_lock.get(), LOCK_EX | LOCK_NB) == 0)
    m_removed = removeQueues(queueFolder, scope);
  // The change lets go of the lock for a moment, but this process has no queue yet that another could remove.
  ::flock(m_lock.get(), LOCK_SH);
}

CQueueScope::~CQueueScope() {
  const std::lock_guard lock(wordMutex());
  word().clear();
}

std::string CQueueScope::namePart() {
  const std::lock_guard lock(wordMutex());
  return word().empty() ? std::string() : word() + '.';
}

}  // namespace shared::communication
