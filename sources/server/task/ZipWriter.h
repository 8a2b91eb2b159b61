#pragma once

#include <cstdint>
#include <functional>

#include <boost/filesystem/path.hpp>

namespace task {

/// What an archive's name ends with while it is written.
constexpr auto kInProgressEnding = ".inprogress";

/// Called as the files are read, each time another hundredth of their bytes is done, and once at the end.
using ZipProgress = std::function<void(std::uintmax_t bytesDone, std::uintmax_t bytesTotal)>;

/// Packs what the folder holds. The archive gets its name only once it is whole and on the disk: a failure, or the stop
/// request of the thread's stop points, throws and leaves no file.
void writeZip(const boost::filesystem::path& folder, const boost::filesystem::path& archive,
              const ZipProgress& onProgress);

/// Deletes the unfinished archives that a process ended in mid-write has left in the folder. Only for the start,
/// while no archive can be in the making.
void removeUnfinishedArchives(const boost::filesystem::path& folder);

}  // namespace task
