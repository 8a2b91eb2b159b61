#pragma once

#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>

#include "shared/FileDescriptor.h"

namespace shared::communication {

/// Ties the message queues that this process makes to one installation, for the life of the object, so that one run
/// can remove what an earlier run left behind, killed before it could, and never the queues of another.
///
/// The names of the queues then carry a word made from the installation's lock file, after their protocol's prefix.
/// Every process of the installation holds a shared lock on that file; one that finds no other holding it removes the
/// queues of that word. Make one before the first queue, on one thread; nothing of it throws.
class CQueueScope {
public:
  explicit CQueueScope(const boost::filesystem::path& lockFile,
                       const boost::filesystem::path& queueFolder = "/dev/shm");
  ~CQueueScope();
  CQueueScope(const CQueueScope&) = delete;
  CQueueScope& operator=(const CQueueScope&) = delete;

  std::size_t removedCount() const { return m_removed; }

  /// What stands between a protocol's prefix and the rest of a queue's name: the word and a dot, or nothing without a
  /// scope. Any thread may call.
  static std::string namePart();

private:
  CFileDescriptor m_lock;
  std::size_t m_removed = 0;
};

}  // namespace shared::communication
