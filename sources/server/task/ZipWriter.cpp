#include "server/task/ZipWriter.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <Poco/Zip/Compress.h>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread_only.hpp>

#include "server/tools/FileSystem.h"
#include "shared/Log.h"

namespace fs = boost::filesystem;

namespace task {
namespace {

struct Entry {
  fs::path path;
  bool isFile;
  std::uintmax_t size;
};

[[noreturn]] void throwFileError(const char* what, const fs::path& file) {
  throw fs::filesystem_error(what, file, {errno, boost::system::system_category()});
}

/// Packing a large database takes minutes on a small machine, which the server's stop must not wait for.
class CInterruptibleFile : public std::filebuf {
protected:
  std::streamsize xsgetn(char* buffer, std::streamsize count) override {
    boost::this_thread::interruption_point();
    return std::filebuf::xsgetn(buffer, count);
  }
};

std::vector<Entry> listEntries(const fs::path& folder) {
  std::vector<Entry> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const bool isFile = !fs::is_directory(entry.status());
    entries.push_back({entry.path(), isFile, isFile ? fs::file_size(entry.path()) : 0});
  }
  return entries;
}

// POCO makes room for 64-bit sizes only if it is told beforehand. The margin is for data that deflate makes longer.
bool needsZip64(const Entry& entry) {
  return entry.size > 0xF0000000U;
}

void addEntry(Poco::Zip::Compress& zip, const Entry& entry, const std::string& name) {
  const Poco::DateTime date(Poco::Timestamp::fromEpochTime(fs::last_write_time(entry.path)));
  if (!entry.isFile) {
    zip.addDirectory(Poco::Path("./" + name + "/"), date);
    return;
  }
  CInterruptibleFile file;
  if (!file.open(entry.path.string(), std::ios::in | std::ios::binary))
    throwFileError("Fail to read", entry.path);
  std::istream content(&file);
  content.exceptions(std::ios::badbit);  // or POCO would take a failed read for the end of the file
  zip.addFile(content, date, Poco::Path("./" + name));
  VIRELO_LOG(debug) << " ZIP : " << name;
}

void pack(const fs::path& folder, std::ostream& output, const ZipProgress& onFileDone) {
  const auto entries = listEntries(folder);
  const auto total = std::count_if(entries.begin(), entries.end(), [](const Entry& entry) { return entry.isFile; });
  Poco::Zip::Compress zip(output, /*seekableOut*/ true, std::any_of(entries.begin(), entries.end(), needsZip64));
  int done = 0;
  for (const auto& entry : entries) {
    addEntry(zip, entry, entry.path.lexically_relative(folder).string());
    if (entry.isFile)
      onFileDone(++done, static_cast<int>(total));
  }
  zip.close();
}

void packIntoFile(const fs::path& folder, const fs::path& file, const ZipProgress& onFileDone) {
  std::ofstream output(file.string(), std::ios::binary);
  try {
    pack(folder, output, onFileDone);
  } catch (const std::exception&) {
    // POCO's words for a stream that has failed don't tell that the disk is full.
    if (output)
      throw;
  }
  output.close();
  if (!output)
    throwFileError("Fail to write", file);
}

void logFailure(const std::exception& exception) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&exception)) {
    VIRELO_LOG(error) << "Fail to create zip archive (Poco::Exception)";
    VIRELO_LOG(error) << " class : " << poco->className();
    VIRELO_LOG(error) << " message : " << poco->message();
    VIRELO_LOG(error) << " text : " << poco->displayText();
  } else {
    VIRELO_LOG(error) << "Fail to create zip archive (unknown exception)";
    VIRELO_LOG(error) << " message : " << exception.what();
  }
}

}  // namespace

void writeZip(const fs::path& folder, const fs::path& archive, const ZipProgress& onFileDone) {
  const fs::path unfinished = archive.string() + kInProgressEnding;
  boost::system::error_code ignored;
  try {
    packIntoFile(folder, unfinished, onFileDone);
    tools::CFileSystem::flushToDisk(unfinished);
    fs::rename(unfinished, archive);
  } catch (const std::exception& exception) {
    logFailure(exception);
    fs::remove(unfinished, ignored);
    throw;
  } catch (...) {
    fs::remove(unfinished, ignored);
    throw;
  }
}

void removeUnfinishedArchives(const fs::path& folder) {
  boost::system::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    boost::system::error_code ignored;
    if (entry->path().extension() == kInProgressEnding && fs::remove(entry->path(), ignored))
      VIRELO_LOG(information) << "Remove the unfinished archive " << entry->path().string();
  }
}

}  // namespace task
