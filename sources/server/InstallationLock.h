#pragma once

#include <boost/filesystem/path.hpp>

#include "shared/FileDescriptor.h"

/// Keeps a second server from running in the same installation, for the life of the object: both would run every
/// plugin instance, rule and purge on the one database. The lock is the system's on a file of the installation, so it
/// goes with the process however that ends, and no child inherits it.
class CInstallationLock {
public:
  /// Throws a shared::exception::CException that names the installation's folder and the process that holds the lock
  /// when another holds it, or one that says why the file cannot be locked.
  CInstallationLock(const boost::filesystem::path& lockFile, const boost::filesystem::path& installationFolder);

private:
  shared::CFileDescriptor m_file;
};
