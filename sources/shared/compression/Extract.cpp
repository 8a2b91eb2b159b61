#include "shared/compression/Extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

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

[[noreturn]] void fail(const std::string& subject, const std::string& reason) {
  throw exception::CExtract("Fail to uncompress package : " + subject + " : " + reason);
}

/// POCO reads any file as far as it makes sense, and takes that for an archive. In a whole one, the directory at the
/// end lists exactly the entries before it.
void checkWhole(const ZipArchive& archive) {
  if (archive.headerBegin() == archive.headerEnd())
    throw exception::CException("Not a zip archive, or one without entries");
  if (!std::equal(archive.headerBegin(), archive.headerEnd(), archive.fileInfoBegin(), archive.fileInfoEnd(),
                  [](const auto& entry, const auto& listed) { return entry.first == listed.first; }))
    throw exception::CException("The archive is cut or damaged");
}

ZipArchive readIndex(std::istream& input, const path& package) {
  try {
    if (!input)
      throw Poco::OpenFileException();
    ZipArchive archive(input);
    checkWhole(archive);
    return archive;
  } catch (const std::exception& error) {
    fail(package.string(), exception::describe(error));
  }
}

path placeOf(const std::string& entryName, path folder) {
  if (entryName.empty() || entryName.find('\0') != std::string::npos)
    throw exception::CException("Illegal entry name");
  for (const auto& element : path(entryName)) {
    if (element == ".")  // which is also how a trailing slash shows
      continue;
    folder /= element;
    if (element == ".." || element.has_root_path() || is_symlink(folder))
      throw exception::CException("Illegal entry name");
  }
  return folder;
}

void copyContent(std::istream& input, const ZipLocalFileHeader& entry, std::ostream& output) {
  input.clear();
  Poco::Zip::ZipInputStream content(input, entry);
  content.exceptions(std::ios::badbit);

  Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
  std::array<char, 16 * 1024> block;
  while (const auto count = content.read(block.data(), block.size()).gcount()) {
    crc.update(block.data(), static_cast<unsigned>(count));
    if (!output.write(block.data(), count))
      throw std::system_error(errno, std::generic_category());
  }
  if (crc.checksum() != entry.getCRC())
    throw exception::CException("CRC mismatch");
}

void extractFile(std::istream& input, const ZipLocalFileHeader& entry, const path& file) {
  if (entry.isEncrypted() || !entry.hasSupportedCompressionMethod())
    throw exception::CException("Unsupported compression method");
  create_directories(file.parent_path());
  std::ofstream output(file.string(), std::ios::binary);
  if (!output)
    throw std::system_error(errno, std::generic_category());

  try {
    copyContent(input, entry, output);
    output.close();
    if (!output)
      throw std::system_error(errno, std::generic_category());
  } catch (const std::exception&) {
    remove(file);
    throw;
  }
}

}  // namespace

path CExtract::unpack(const path& package, const path& destination) const {
  if (!endsWith(Poco::toLower(package.extension().string()), "zip"))
    throw exception::CNotSupported("Invalid extension package : " + package.string() +
                                   ". Only zip or tar.gz supported. ");

  std::ifstream input(package.string(), std::ios::binary);
  const auto archive = readIndex(input, package);

  std::optional<std::pair<std::string, std::string>> lastError;
  for (auto entry = archive.headerBegin(); entry != archive.headerEnd(); ++entry) {
    const auto& [name, header] = *entry;
    try {
      const auto place = placeOf(name, destination);
      if (endsWith(name, "/"))
        create_directories(place);
      else
        extractFile(input, header, place);
    } catch (const std::exception& error) {
      lastError.emplace(name, exception::describe(error));
    }
  }
  if (lastError)
    fail(lastError->first, lastError->second);
  return destination;
}

path CExtract::unpack(const path& package) const {
  // The stem of "...zip" would lead out of the package's folder.
  const auto name = package.stem();
  if (name == "..")
    fail(package.string(), "Illegal package name");
  return unpack(package, package.parent_path() / name);
}

}  // namespace shared::compression
