/*
 * Probes the folder, then the database file and its two logs, and throws at the first refusal,
 * creating nothing.
 */
#include "server/database/sqlite/Writable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "server/database/DatabaseException.h"
#include "shared/Text.h"

namespace database::sqlite {

void requireWritable(const boost::filesystem::path& databaseFile) {
  // Symbolic links are resolved, so the folder and the suffixed names below are those of the real
  // file.
  const auto file = boost::filesystem::weakly_canonical(boost::filesystem::absolute(databaseFile));
  const auto refuse = [](const char* what, const std::string& path) {
    // Taken first, before another call can overwrite errno.
    const auto reason = std::generic_category().message(errno);
    throw CDatabaseException(shared::concat(what, path, " cannot be written: ", reason));
  };

  // SQLite creates the log and its index there, and removes them at the end.
  const auto folder = file.parent_path().string();
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    refuse("Database folder ", folder);
  for (const auto* suffix : {"", "-wal", "-shm"}) {
    const auto path = file.string() + suffix;
    // Without O_CREAT a missing file stays missing: it gives ENOENT, which passes.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Closing drops any POSIX locks this process holds on the file, so the check belongs before
    // SQLite opens it.
    if (descriptor >= 0)
      ::close(descriptor);
    else if (errno != ENOENT)
      refuse("Database file ", path);
  }
}

}  // namespace database::sqlite
