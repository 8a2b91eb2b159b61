#include "server/InstallationLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace {

namespace fs = boost::filesystem;
using shared::exception::CException;

struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// A lock of fcntl rather than flock, as the system says which process holds it; the number that the holder wrote
// into the file stands in where the system cannot tell, as for a process of another PID namespace.
std::string holder(int file) {
  auto lock = wholeFile(F_WRLCK);
  if (::fcntl(file, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid > 0)
    return std::to_string(lock.l_pid);
  char text[24] = {};
  const auto number = ::pread(file, text, sizeof text - 1, 0) > 0 ? std::strtol(text, nullptr, 10) : 0;
  return number > 0 ? std::to_string(number) : "unknown";
}

}  // namespace

CInstallationLock::CInstallationLock(const fs::path& lockFile, const fs::path& installationFolder)
    : m_file(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  const int openError = errno;
  const auto folder = fs::weakly_canonical(fs::absolute(installationFolder)).string();
  if (!m_file.isOpen()) {
    const auto reason = std::generic_category().message(openError);
    const auto file = fs::absolute(lockFile).lexically_normal().string();
    throw CException(shared::concat("Cannot lock the installation ", folder, ": ", file, ": ", reason));
  }

  auto lock = wholeFile(F_WRLCK);
  if (::fcntl(m_file.get(), F_SETLK, &lock) != 0) {
    if (errno != EACCES && errno != EAGAIN) {
      const auto reason = std::generic_category().message(errno);
      throw CException(shared::concat("Cannot lock the installation ", folder, ": ", reason));
    }
    throw CException(
        shared::concat("Virelo already runs in ", folder, ", as process ", holder(m_file.get()), "; this one ends"));
  }

  const auto text = std::to_string(::getpid()) + '\n';
  const bool isWritten = ::ftruncate(m_file.get(), 0) == 0 &&
                         ::pwrite(m_file.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  static_cast<void>(isWritten);  // the lock holds without it
}
