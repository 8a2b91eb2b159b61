#include <archive.h>
#include <archive_entry.h>

#include <sstream>

#include <Poco/Zip/Compress.h>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "shared/Text.h"
#include "shared/compression/Extract.h"
#include "shared/exception/Exception.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace shared::compression {
namespace {

using Poco::Zip::ZipCommon;
using Files = std::map<std::string, std::string>;

const Files kFiles{{"a.txt", "some text, some text"}, {"sub/empty", ""}, {"sub/b..c", std::string("\0\xff", 2)}};

/// An archive that was not seekable has its sizes behind the data.
std::string zipOf(const Files& files, bool seekable = true,
                  ZipCommon::CompressionMethod method = ZipCommon::CM_DEFLATE) {
  std::ostringstream bytes;
  Poco::Zip::Compress archive(bytes, seekable);
  for (const auto& [name, content] : files) {
    std::istringstream input(content);
    archive.addFile(input, Poco::DateTime(2020, 1, 2), Poco::Path(name), method);
  }
  archive.close();
  return bytes.str();
}

/// An entry whose `link` is set is a symbolic link to it, or a hard link when it starts with "=".
struct TarEntry {
  std::string name;
  std::string content;
  std::string link;
};

std::string tarGzOf(const std::vector<TarEntry>& entries) {
  std::string bytes(1024 * 1024, '\0');
  std::size_t used = 0;
  auto* archive = archive_write_new();
  archive_write_add_filter_gzip(archive);
  archive_write_set_format_pax_restricted(archive);
  archive_write_open_memory(archive, bytes.data(), bytes.size(), &used);
  for (const auto& [name, content, link] : entries) {
    auto* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_perm(entry, 0644);
    if (link.empty()) {
      archive_entry_set_filetype(entry, endsWith(name, "/") ? AE_IFDIR : AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    } else if (link[0] == '=') {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, link.c_str() + 1);
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, link.c_str());
    }
    archive_write_header(archive, entry);
    archive_write_data(archive, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(archive);
  archive_write_free(archive);
  bytes.resize(used);
  return bytes;
}

std::string tarGzOf(const Files& files) {
  std::vector<TarEntry> entries{{"./sub/", "", ""}};
  for (const auto& [name, content] : files)
    entries.push_back({name, content, ""});
  return tarGzOf(entries);
}

/// POCO refuses to write a hostile name, so it is patched in.
std::string zipWithEntry(const std::string& name) {
  const std::string placeholder(name.size(), 'Q');
  auto bytes = zipOf({{placeholder, "hostile"}, {"zzz", "harmless"}});
  for (auto position = bytes.find(placeholder); position != std::string::npos; position = bytes.find(placeholder))
    bytes.replace(position, name.size(), name);
  return bytes;
}

/// Sets the size that the directory at the end declares for the first entry.
std::string withFirstSizeDeclaredAs(std::string bytes, std::uint32_t size) {
  const auto listed = bytes.find("PK\x01\x02");
  for (std::size_t byte = 0; byte < 4; ++byte)
    bytes[listed + 24 + byte] = static_cast<char>(size >> (8 * byte));
  return bytes;
}

std::uint64_t sizeOf(const Files& files) {
  std::uint64_t total = 0;
  for (const auto& file : files)
    total += file.second.size();
  return total;
}

std::vector<std::string> namesIn(const boost::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).string());
  return names;
}

class Extract : public testing::Test {
protected:
  Files unpack(const std::string& bytes, const boost::filesystem::path& archive) {
    remove_all(destination);
    support::writeFile(archive, bytes);
    EXPECT_EQ(CExtract([this](const auto&) { return freeSpace; }).unpack(archive), destination);

    Files files;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(destination)) {
      if (is_regular_file(entry))
        files[entry.path().lexically_relative(destination).string()] = support::readFile(entry);
    }
    return files;
  }

  Files unpack(const std::string& bytes) { return unpack(bytes, package); }
  Files unpackTarGz(const std::string& bytes) { return unpack(bytes, tarGz); }

  support::CTempFolder folder;
  const boost::filesystem::path package = folder / "weather.ZIP";
  const boost::filesystem::path tarGz = folder / "weather.Tar.gz";
  const boost::filesystem::path destination = folder / "weather";
  std::uintmax_t freeSpace = std::numeric_limits<std::uintmax_t>::max();
  static constexpr std::uintmax_t kSpareSpace = 32 * 1024 * 1024;
};

TEST_F(Extract, UnpacksBesideThePackage) {
  EXPECT_EQ(unpack(zipOf(kFiles)), kFiles);
  EXPECT_EQ(unpack(zipOf(kFiles, /*seekable*/ false)), kFiles);
  EXPECT_EQ(unpack(zipOf(kFiles, /*seekable*/ true, ZipCommon::CM_STORE)), kFiles);
  EXPECT_EQ(unpackTarGz(tarGzOf(kFiles)), kFiles);
}

TEST_F(Extract, RefusesWhatIsNoArchive) {
  for (const auto* name : {"/x/a.rar", "/x/a.gz", "/x/a.tar"})
    EXPECT_EQ(support::messageOf<exception::CNotSupported>([&] { CExtract().unpack(name); }),
              std::string("Invalid extension package : ") + name + ". Only zip or tar.gz supported.  is not supported");
  for (const auto* name : {"missing.zip", "missing.tar.gz"})
    EXPECT_THROW(CExtract().unpack(folder / name), exception::CExtract) << name;
  for (const auto& bytes : {std::string(), std::string("<html>Not found</html>"), zipOf({})}) {
    EXPECT_THROW(unpack(bytes), exception::CExtract) << bytes;
    EXPECT_THROW(unpackTarGz(bytes), exception::CExtract) << bytes;
  }
  EXPECT_THROW(unpackTarGz(tarGzOf(std::vector<TarEntry>{})), exception::CExtract);
  EXPECT_THROW(unpackTarGz(zipOf(kFiles)), exception::CExtract);
}

TEST_F(Extract, WritesNothingThatWouldLeaveTooLittleFreeSpace) {
  for (const auto& [bytes, archive] : {std::pair(zipOf(kFiles), package), std::pair(tarGzOf(kFiles), tarGz)}) {
    freeSpace = kSpareSpace + sizeOf(kFiles);
    EXPECT_EQ(unpack(bytes, archive), kFiles);

    --freeSpace;
    EXPECT_THAT(support::messageOf<exception::CExtract>([&] { unpack(bytes, archive); }),
                testing::EndsWith(concat(" : It unpacks to ", sizeOf(kFiles), " bytes, and only ", freeSpace,
                                         " bytes are free, of which ", kSpareSpace, " must stay free")));
    EXPECT_FALSE(exists(destination)) << archive;
  }
}

TEST_F(Extract, AnEntryThatWritesMoreThanItDeclaresEndsTheUnpacking) {
  for (const bool seekable : {true, false}) {
    EXPECT_EQ(
        support::messageOf<exception::CExtract>([&] { unpack(withFirstSizeDeclaredAs(zipOf(kFiles, seekable), 19)); }),
        "Fail to uncompress package : a.txt : The entry writes more than the 19 bytes that it declares");
    EXPECT_FALSE(exists(destination / "a.txt"));
    EXPECT_FALSE(exists(destination / "sub"));
  }
}

TEST_F(Extract, NeverWritesOutsideItsFolder) {
  const auto outside = folder / "outside";
  for (const auto& name : {std::string("../outside"), std::string("a/../../outside"), outside.string()}) {
    EXPECT_EQ(support::messageOf<exception::CExtract>([&] { unpack(zipWithEntry(name)); }),
              "Fail to uncompress package : " + name + " : Illegal entry name");
    EXPECT_TRUE(exists(destination / "zzz"));
  }

  create_symlink(folder.path(), destination / "link");
  support::writeFile(package, zipWithEntry("link/outside"));
  EXPECT_THROW(CExtract().unpack(package), exception::CExtract);
  EXPECT_FALSE(exists(outside));
}

TEST_F(Extract, ATarGzNeverWritesOutsideItsFolderNorMakesLinks) {
  const auto outside = folder / "outside";
  const std::pair<TarEntry, const char*> hostile[] = {
      {{"../outside", "hostile", ""}, "Illegal entry name"},
      {{"a/../../outside", "hostile", ""}, "Illegal entry name"},
      {{outside.string(), "hostile", ""}, "Illegal entry name"},
      {{"link", "", outside.string()}, "Neither a folder nor a plain file"},
      {{"hard", "", "=zzz"}, "Neither a folder nor a plain file"},
  };
  for (const auto& [entry, reason] : hostile) {
    EXPECT_EQ(support::messageOf<exception::CExtract>([&] {
                unpackTarGz(tarGzOf(std::vector<TarEntry>{{"zzz", "harmless", ""}, entry}));
              }),
              "Fail to uncompress package : " + entry.name + " : " + reason);
    EXPECT_EQ(namesIn(destination), std::vector<std::string>{"zzz"});
  }
  EXPECT_FALSE(exists(outside));

  create_symlink(folder.path(), destination / "link");
  support::writeFile(tarGz, tarGzOf(std::vector<TarEntry>{{"link/outside", "hostile", ""}}));
  EXPECT_THROW(CExtract().unpack(tarGz), exception::CExtract);
  EXPECT_FALSE(exists(outside));
}

TEST_F(Extract, ADamagedArchiveFailsOrGivesTheRightFiles) {
  const auto expectSound = [this](const std::string& bytes, const char* damage, std::size_t position) {
    try {
      EXPECT_EQ(unpack(bytes), kFiles) << damage << position;
    } catch (const exception::CExtract& error) {
      EXPECT_THAT(error.what(), testing::StartsWith("Fail to uncompress package : "));
    }
  };

  for (const bool seekable : {true, false}) {
    const auto whole = zipOf(kFiles, seekable);
    for (std::size_t position = 0; position < whole.size(); ++position) {
      expectSound(whole.substr(0, position), "cut at ", position);
      auto flipped = whole;
      flipped[position] = static_cast<char>(~flipped[position]);
      expectSound(flipped, "flipped at ", position);
    }
  }
}

TEST_F(Extract, ACutTarGzFails) {
  const auto whole = tarGzOf(kFiles);
  for (std::size_t position = 0; position < whole.size(); ++position)
    EXPECT_THROW(unpackTarGz(whole.substr(0, position)), exception::CExtract) << position;
}

}  // namespace
}  // namespace shared::compression
