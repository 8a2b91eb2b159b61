#include "server/task/ZipWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <Poco/Zip/Compress.h>
#include <boost/filesystem/operations.hpp>

#include "server/tools/FileSystem.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"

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

/// Follows the reading of the files, and tells whenever another hundredth of all their bytes is done. Each slice of
/// them read, it has the archive flushed: a large archive left to the disk at once would keep every other sync on it,
/// the database's among them, waiting until it was all written.
class CReadBytes {
public:
  static constexpr std::uintmax_t kFlushSlice = 16 << 20;

  CReadBytes(std::uintmax_t total, const ZipProgress& onProgress, std::function<void()> flush)
      : m_total(total), m_onProgress(onProgress), m_flush(std::move(flush)) {}

  void startFile(std::uintmax_t size) { m_fileSize = size; }
  void readUpTo(std::uintmax_t position) { report(m_finished + std::min(position, m_fileSize)); }
  void endFile() { report(m_finished += m_fileSize); }
  void finish() { report(m_total); }

private:
  void report(std::uintmax_t done) {
    if (done >= m_flushed + kFlushSlice) {
      m_flushed = done;
      m_flush();
    }
    const auto hundredths = m_total == 0 ? 100 : done * 100 / m_total;
    if (hundredths == m_hundredths)
      return;
    m_hundredths = hundredths;
    m_onProgress(done, m_total);
  }

  const std::uintmax_t m_total;
  const ZipProgress& m_onProgress;
  const std::function<void()> m_flush;
  std::uintmax_t m_flushed = 0;
  std::uintmax_t m_finished = 0;
  std::uintmax_t m_fileSize = 0;
  std::uintmax_t m_hundredths = 0;
};

/// Packing a large database takes minutes on a small machine, which the server's stop must not wait for.
class CInterruptibleFile : public std::filebuf {
public:
  explicit CInterruptibleFile(CReadBytes& read) : m_read(read) {}

protected:
  std::streamsize xsgetn(char* buffer, std::streamsize count) override {
    shared::CStopRequest::throwIfRequested();
    const auto read = std::filebuf::xsgetn(buffer, count);
    const auto position = seekoff(0, std::ios::cur, std::ios::in);
    if (position >= 0)
      m_read.readUpTo(static_cast<std::uintmax_t>(static_cast<std::streamoff>(position)));
    return read;
  }

private:
  CReadBytes& m_read;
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

void addEntry(Poco::Zip::Compress& zip, const Entry& entry, const std::string& name, CReadBytes& read) {
  const Poco::DateTime date(Poco::Timestamp::fromEpochTime(fs::last_write_time(entry.path)));
  if (!entry.isFile) {
    zip.addDirectory(Poco::Path("./" + name + "/"), date);
    return;
  }
  read.startFile(entry.size);
  CInterruptibleFile file(read);
  if (!file.open(entry.path.string(), std::ios::in | std::ios::binary))
    throwFileError("Fail to read", entry.path);
  std::istream content(&file);
  content.exceptions(std::ios::badbit);  // or POCO would take a failed read for the end of the file
  zip.addFile(content, date, Poco::Path("./" + name));
  read.endFile();
  VIRELO_LOG(debug) << " ZIP : " << name;
}

void pack(const fs::path& folder, std::ostream& output, const ZipProgress& onProgress,
          const std::function<void()>& flush) {
  const auto entries = listEntries(folder);
  std::uintmax_t total = 0;
  for (const auto& entry : entries)
    total += entry.size;
  CReadBytes read(total, onProgress, flush);
  Poco::Zip::Compress zip(output, /*seekableOut*/ true, std::any_of(entries.begin(), entries.end(), needsZip64));
  for (const auto& entry : entries)
    addEntry(zip, entry, entry.path.lexically_relative(folder).string(), read);
  read.finish();
  zip.close();
}

/// A second way to the archive, to have what is written of it put on the disk.
class CDiskFlush {
public:
  explicit CDiskFlush(const fs::path& file) : m_descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~CDiskFlush() {
    if (m_descriptor >= 0)
      ::close(m_descriptor);
  }
  CDiskFlush(const CDiskFlush&) = delete;
  CDiskFlush& operator=(const CDiskFlush&) = delete;

  void operator()(std::ostream& output) const {
    output.flush();
    if (m_descriptor >= 0)
      ::fdatasync(m_descriptor);
  }

private:
  const int m_descriptor;
};

void packIntoFile(const fs::path& folder, const fs::path& file, const ZipProgress& onProgress) {
  std::ofstream output(file.string(), std::ios::binary);
  const CDiskFlush flush(file);
  try {
    pack(folder, output, onProgress, [&] { flush(output); });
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

void writeZip(const fs::path& folder, const fs::path& archive, const ZipProgress& onProgress) {
  const fs::path unfinished = archive.string() + kInProgressEnding;
  boost::system::error_code ignored;
  try {
    packIntoFile(folder, unfinished, onProgress);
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
