#pragma once

#include <boost/filesystem/path.hpp>

namespace database::sqlite {

/// Throws a CDatabaseException that names the absolute path and the system's reason when the database file, the log
/// files beside it or their folder cannot be written. SQLite would open such a file for reading alone, and fail each
/// write from then on. A file that does not exist yet is fine when its folder can be written.
void requireWritable(const boost::filesystem::path& databaseFile);

}  // namespace database::sqlite
