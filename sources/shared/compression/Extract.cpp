/*
 * Unpacks a zip or tar.gz package into a folder, choosing the format by file name. Both ways first
 * add up the declared sizes and compare them with the free space, before anything is written. Then
 * they go through the entries, turn each name into a place below the destination, and write files
 * block by block, never beyond the declared size. Trouble with the archive as a whole ends the
 * work at once, while a failed entry is remembered and reported after the last one. Entries
 * unpacked by then stay on disk.
 */
#include "shared/compression/Extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <Poco/Checksum.h>
#include <Poco/String.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>
#include <boost/filesystem/operations.hpp>

#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace shared::compression {
namespace {

using boost::filesystem::path;
using Poco::Zip::ZipArchive;
using Poco::Zip::ZipLocalFileHeader;

// What an unpacked package must leave free, for the logs and the database.
constexpr std::uintmax_t kSpareSpace = 32 * 1024 * 1024;
constexpr std::size_t kBlockSize = 16 * 1024;
constexpr auto kTarGz = ".tar.gz";

using Block = std::array<char, kBlockSize>;

[[noreturn]] void fail(const std::string& subject, const std::string& reason) {
  throw exception::CExtract("Fail to uncompress package : " + subject + " : " + reason);
}

/// An entry that writes more than it declared. It ends the unpacking, as its declared size was what the free space
/// was checked against.
class COverrun : public exception::CException {
public:
  explicit COverrun(std::uint64_t declared)
      : CException(concat("The entry writes more than the ", declared, " bytes that it declares")) {}
};

/// Runs what reads the archive as a whole: its failure is the package's.
template <typename Action>
auto asPackage(const path& package, const Action& action) {
  try {
    return action();
  } catch (const std::exception& error) {
    // Turns whatever was thrown into a CExtract that names the package.
    fail(package.string(), exception::describe(error));
  }
}

/// One entry's failure does not keep the others from being tried, but an overrun does; the last failure is reported.
class CFailures {
public:
  template <typename Action>
  void attempt(const std::string& entryName, const Action& action) {
    try {
      // Must stay before the general handler, which would otherwise take the overrun for an
      // ordinary failure and let the unpacking go on.
      action();
    } catch (const COverrun& error) {
      fail(entryName, error.what());
    } catch (const std::exception& error) {
      // Replaces an earlier failure, so report() names only the last.
      m_last.emplace(entryName, exception::describe(error));
    }
  }

  void report() const {
    if (m_last)
      fail(m_last->first, m_last->second);
  }

private:
  std::optional<std::pair<std::string, std::string>> m_last;
};

std::uint64_t addUpTo(std::uint64_t total, std::uint64_t size) {
  // Stops at the largest value instead of wrapping, which would make a huge total look small: a
  // total of max - 10 plus 50 gives max.
  return std::min(total, std::numeric_limits<std::uint64_t>::max() - size) + size;
}

std::uintmax_t availableSpace(const path& folder) {
  // The destination may not exist yet, so the nearest existing folder above it is asked: for
  // /data/a/b with only /data present, that is /data.
  auto existing = absolute(folder);
  while (!exists(existing) && existing.has_parent_path())
    existing = existing.parent_path();
  return space(existing).available;
}

void checkRoom(std::uint64_t declared, std::uintmax_t free) {
  // The first test keeps the unsigned subtraction from wrapping. With 40 MiB free, up to 8 MiB may
  // be unpacked.
  if (free < kSpareSpace || declared > free - kSpareSpace)
    throw exception::CException(concat("It unpacks to ", declared, " bytes, and only ", free,
                                       " bytes are free, of which ", kSpareSpace, " must stay free"));
}

// Builds the place element by element, so that "a/b.txt" goes to a/b.txt in the folder, and throws
// for a name that would lead elsewhere.
path placeOf(const std::string& entryName, path folder) {
  // System calls end a path at a zero byte, so the file made would not be the one that was
  // checked.
  if (entryName.empty() || entryName.find('\0') != std::string::npos)
    throw exception::CException("Illegal entry name");
  for (const auto& element : path(entryName)) {
    if (element == ".")  // which is also how a trailing slash shows
      continue;
    folder /= element;
    // Tested at each step, since a link anywhere along the way, not just at its end, would
    // redirect the write.
    if (element == ".." || element.has_root_path() || is_symlink(folder))
      throw exception::CException("Illegal entry name");
  }
  return folder;
}

[[noreturn]] void throwLastSystemError() {
  throw std::system_error(errno, std::generic_category());
}

/// Writes what `read` gives (0 at the end) into the file, and removes the file if anything fails.
template <typename Read>
void writeFile(const path& file, std::uint64_t declared, const Read& read) {
  // An archive may hold a file without an entry for its folder, or before it.
  create_directories(file.parent_path());
  std::ofstream output(file.string(), std::ios::binary);
  if (!output)
    throwLastSystemError();

  try {
    Block block;
    std::uint64_t written = 0;
    while (const auto count = read(block)) {
      written += count;
      // Checked before the write, so the excess never reaches the disk. With 20000 bytes declared,
      // a second full block makes 32768 and throws.
      if (written > declared)
        throw COverrun(declared);
      if (!output.write(block.data(), static_cast<std::streamsize>(count)))
        throwLastSystemError();
    }
    // Closing writes out what is still buffered, so a full disk may show only here.
    output.close();
    if (!output)
      throwLastSystemError();
  } catch (const std::exception&) {
    output.close();
    remove(file);
    // Rethrows the same object, so that CFailures can still tell an overrun from other errors.
    throw;
  }
}

/// POCO reads any file as far as it makes sense, and takes that for an archive. In a whole one, the directory at the
/// end lists exactly the entries before it.
void checkWhole(const ZipArchive& archive) {
  if (archive.headerBegin() == archive.headerEnd())
    throw exception::CException("Not a zip archive, or one without entries");
  // Compares the number of entries as well as their names, as both ranges are given with their
  // ends.
  if (!std::equal(archive.headerBegin(), archive.headerEnd(), archive.fileInfoBegin(), archive.fileInfoEnd(),
                  [](const auto& entry, const auto& listed) { return entry.first == listed.first; }))
    throw exception::CException("The archive is cut or damaged");
}

ZipArchive readZipIndex(std::istream& input) {
  if (!input)
    throw Poco::OpenFileException();
  ZipArchive archive(input);
  checkWhole(archive);
  return archive;
}

/// Its declared size is the one in the directory at the end, where all sizes stand together.
void extractZipFile(std::istream& input, const ZipLocalFileHeader& entry, std::uint64_t declared, const path& file) {
  if (entry.isEncrypted() || !entry.hasSupportedCompressionMethod())
    throw exception::CException("Unsupported compression method");
  // Reading up to the end, for the index or an earlier entry, may have left flags set that would
  // make every further read fail.
  input.clear();
  Poco::Zip::ZipInputStream content(input, entry);
  // Without this, an error while decompressing would only set a flag and look like the end of the
  // content.
  content.exceptions(std::ios::badbit);

  Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
  writeFile(file, declared, [&](Block& block) {
    // The last read is usually short and sets the fail flag, but its count still holds; the next
    // one gives 0. A file of 20000 bytes comes as 16384, 3616 and 0.
    const auto count = static_cast<std::size_t>(content.read(block.data(), block.size()).gcount());
    crc.update(block.data(), static_cast<unsigned>(count));
    // The checksum is complete only at the end. Throwing here, still inside writeFile, also gets
    // the file removed.
    if (count == 0 && crc.checksum() != entry.getCRC())
      throw exception::CException("CRC mismatch");
    return count;
  });
}

void unpackZip(const path& package, const path& destination, std::uintmax_t free) {
  std::ifstream input(package.string(), std::ios::binary);
  const auto archive = asPackage(package, [&] { return readZipIndex(input); });

  std::uint64_t declared = 0;
  for (auto listed = archive.fileInfoBegin(); listed != archive.fileInfoEnd(); ++listed)
    declared = addUpTo(declared, listed->second.getUncompressedSize());
  asPackage(package, [&] { checkRoom(declared, free); });

  CFailures failures;
  // Runs in step with the entries; checkWhole has made sure that both have the same names in the
  // same order.
  auto listed = archive.fileInfoBegin();
  for (auto entry = archive.headerBegin(); entry != archive.headerEnd(); ++entry, ++listed) {
    const auto& [name, header] = *entry;
    failures.attempt(name, [&, &name = name, &header = header] {
      const auto place = placeOf(name, destination);
      // A trailing slash marks a folder, which has no content to extract.
      if (endsWith(name, "/"))
        create_directories(place);
      else
        extractZipFile(input, header, listed->second.getUncompressedSize(), place);
    });
  }
  failures.report();
}

/// Reads a gzip-compressed tar archive once through.
class CTarReader {
public:
  // The archive is owned before anything can fail, so it is freed even when opening throws.
  explicit CTarReader(const path& package) : m_archive(archive_read_new(), archive_read_free) {
    if (!m_archive)
      throw std::bad_alloc();
    archive_read_support_filter_gzip(m_archive.get());
    archive_read_support_format_tar(m_archive.get());
    check(archive_read_open_filename(m_archive.get(), package.c_str(), kBlockSize));
  }

  /// Null at the end. It skips what was not read of the entry before.
  archive_entry* next() {
    // The entry belongs to the archive and is reused, so it is valid only until the next call.
    archive_entry* entry = nullptr;
    const auto status = archive_read_next_header(m_archive.get(), &entry);
    if (status == ARCHIVE_EOF)
      return nullptr;
    check(status);
    return entry;
  }

  /// The current entry's content, 0 at its end.
  std::size_t read(Block& block) {
    const auto count = archive_read_data(m_archive.get(), block.data(), block.size());
    // A negative count is a status code, not a size.
    if (count < 0)
      check(static_cast<int>(count));
    return static_cast<std::size_t>(std::max<la_ssize_t>(count, 0));
  }

private:
  void check(int status) const {
    // libarchive's codes are negative and fall with severity, so a mere warning passes and only
    // failed or fatal throws.
    if (status < ARCHIVE_WARN) {
      const auto* reason = archive_error_string(m_archive.get());
      throw exception::CException(reason ? reason : "Not a gzip-compressed tar archive");
    }
  }

  std::unique_ptr<archive, decltype(&archive_read_free)> m_archive;
};

std::uint64_t declaredSize(archive_entry& entry) {
  // An unset size counts as 0. A negative one does too, as the cast would turn it into a huge
  // number.
  return static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(&entry), 0));
}

std::string nameOf(archive_entry& entry) {
  const auto* name = archive_entry_pathname(&entry);
  // An entry without a name gets an empty one, which placeOf refuses.
  return name ? name : "";
}

void extractTarEntry(CTarReader& reader, archive_entry& entry, const path& destination) {
  const auto place = placeOf(nameOf(entry), destination);
  // Links are ruled out before the type is looked at, as a hard link can be marked as a regular
  // file. Devices, pipes and the like fall through to the throw.
  if (archive_entry_hardlink(&entry) == nullptr && archive_entry_symlink(&entry) == nullptr) {
    if (archive_entry_filetype(&entry) == AE_IFDIR)
      return (void)create_directories(place);
    if (archive_entry_filetype(&entry) == AE_IFREG)
      return writeFile(place, declaredSize(entry), [&](Block& block) { return reader.read(block); });
  }
  throw exception::CException("Neither a folder nor a plain file");
}

void unpackTarGz(const path& package, const path& destination, std::uintmax_t free) {
  // The sizes are spread over the archive, so it is read twice.
  asPackage(package, [&] {
    CTarReader reader(package);
    std::uint64_t declared = 0;
    std::size_t entries = 0;
    while (auto* entry = reader.next()) {
      declared = addUpTo(declared, declaredSize(*entry));
      ++entries;
    }
    if (entries == 0)
      throw exception::CException("Not a tar archive, or one without entries");
    checkRoom(declared, free);
  });

  // A new reader, since the first has run to the end and cannot go back.
  auto reader = asPackage(package, [&] { return std::make_unique<CTarReader>(package); });
  CFailures failures;
  // Failing to read the next header ends the unpacking, as nothing after it can be found; a failed
  // entry does not, since next() skips its unread content.
  while (auto* entry = asPackage(package, [&] { return reader->next(); }))
    failures.attempt(nameOf(*entry), [&] { extractTarEntry(*reader, *entry, destination); });
  failures.report();
}

bool isTarGz(const path& package) {
  return endsWith(Poco::toLower(package.filename().string()), kTarGz);
}

}  // namespace

// An empty function is replaced by availableSpace, so m_freeSpace can always be called.
CExtract::CExtract(FreeSpace freeSpace) : m_freeSpace(freeSpace ? std::move(freeSpace) : availableSpace) {}

path CExtract::unpack(const path& package, const path& destination) const {
  if (isTarGz(package))
    unpackTarGz(package, destination, m_freeSpace(destination));
  else if (endsWith(Poco::toLower(package.extension().string()), "zip"))
    unpackZip(package, destination, m_freeSpace(destination));
  else
    throw exception::CNotSupported("Invalid extension package : " + package.string() +
                                   ". Only zip or tar.gz supported. ");
  return destination;
}

path CExtract::unpack(const path& package) const {
  const auto fileName = package.filename().string();
  // stem() takes off one extension only and would turn "tool.tar.gz" into "tool.tar"; cutting the
  // whole ending gives "tool".
  const auto name = isTarGz(package) ? fileName.substr(0, fileName.size() - std::char_traits<char>::length(kTarGz))
                                     : package.stem().string();
  // "...zip" and "...tar.gz" would lead out of the package's folder.
  if (name == "..")
    fail(package.string(), "Illegal package name");
  return unpack(package, package.parent_path() / name);
}

}  // namespace shared::compression
