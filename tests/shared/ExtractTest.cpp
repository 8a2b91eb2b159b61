#include <sstream>

#include <Poco/Zip/Compress.h>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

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

/// POCO refuses to write a hostile name, so it is patched in.
std::string zipWithEntry(const std::string& name) {
  const std::string placeholder(name.size(), 'Q');
  auto bytes = zipOf({{placeholder, "hostile"}, {"zzz", "harmless"}});
  for (auto position = bytes.find(placeholder); position != std::string::npos; position = bytes.find(placeholder))
    bytes.replace(position, name.size(), name);
  return bytes;
}

class Extract : public testing::Test {
protected:
  Files unpack(const std::string& bytes) {
    remove_all(destination);
    support::writeFile(package, bytes);
    EXPECT_EQ(CExtract().unpack(package), destination);

    Files files;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(destination)) {
      if (is_regular_file(entry))
        files[entry.path().lexically_relative(destination).string()] = support::readFile(entry);
    }
    return files;
  }

  support::CTempFolder folder;
  const boost::filesystem::path package = folder / "weather.ZIP";
  const boost::filesystem::path destination = folder / "weather";
};

TEST_F(Extract, UnpacksBesideThePackage) {
  EXPECT_EQ(unpack(zipOf(kFiles)), kFiles);
  EXPECT_EQ(unpack(zipOf(kFiles, /*seekable*/ false)), kFiles);
  EXPECT_EQ(unpack(zipOf(kFiles, /*seekable*/ true, ZipCommon::CM_STORE)), kFiles);
}

TEST_F(Extract, RefusesWhatIsNoZip) {
  EXPECT_EQ(support::messageOf<exception::CNotSupported>([] { CExtract().unpack("/x/a.tar.gz"); }),
            "Invalid extension package : /x/a.tar.gz. Only zip or tar.gz supported.  is not supported");
  EXPECT_THROW(CExtract().unpack(folder / "missing.zip"), exception::CExtract);
  for (const auto& bytes : {std::string(), std::string("<html>Not found</html>"), zipOf({})})
    EXPECT_THROW(unpack(bytes), exception::CExtract) << bytes;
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

}  // namespace
}  // namespace shared::compression
