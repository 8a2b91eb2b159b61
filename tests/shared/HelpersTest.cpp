#include <cstdlib>
#include <ctime>
#include <set>

#include <Poco/DateTime.h>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "shared/DynamicLibrary.h"
#include "shared/FileSystemExtension.h"
#include "shared/NetworkHelper.h"
#include "shared/Peripherals.h"
#include "shared/Random.h"
#include "shared/StringExtension.h"
#include "shared/dateTime/DateTimeContainer.h"
#include "shared/dateTime/Format.h"
#include "shared/encryption/Base64.h"
#include "shared/encryption/Xor.h"
#include "shared/exception/Exception.h"
#include "shared/web/UriPath.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace shared {
namespace {

using encryption::CBase64;
using encryption::CXor;
using testing::ElementsAre;

TEST(Helpers, DateTimesFromPocoBecomeLocalWholeSeconds) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const dateTime::CDateTimeContainer winter(Poco::DateTime(2020, 1, 2, 12, 0, 0, 750));
  const dateTime::CDateTimeContainer summer(Poco::DateTime(2020, 7, 2, 22, 30, 0));
  ::unsetenv("TZ");
  ::tzset();

  EXPECT_EQ(winter.getPocoDateTime(), Poco::DateTime(2020, 1, 2, 13));
  EXPECT_EQ(dateTime::formatDateTime(winter.getBoostDateTime(), "%H:%M:%S%F"), "13:00:00");
  EXPECT_EQ(dateTime::formatDateTime(summer.getBoostDateTime(), "%Y-%m-%d %H:%M"), "2020-07-03 00:30");
}

TEST(Helpers, FolderSizesOutgrow32Bits) {
  support::CTempFolder folder;
  support::writeFile(folder / "small", "abc");
  support::writeFile(folder / "sub/sparse", "");
  resize_file(folder / "sub/sparse", 5'000'000'000);

  EXPECT_EQ(CFileSystemExtension::getDirectorySize(folder.path(), false), 3U);
  EXPECT_EQ(CFileSystemExtension::getDirectorySize(folder.path(), true), 5'000'000'003U);
}

TEST(Helpers, PathsAreRelatedByTheirNames) {
  const std::array<const char*, 3> cases[] = {
      {"/a/b", "/a/b", ""}, {"/a/b", "/a/c/d", "../c/d"}, {"/a", "/b/c", "../b/c"}, {"www/", "www/widgets", "widgets"}};
  for (const auto& [base, target, expected] : cases)
    EXPECT_EQ(CFileSystemExtension::makeRelative(base, target).string(), expected);

  for (const auto* base : {"http://a/5%25?q", "http://a/5%25/?q"}) {
    Poco::URI uri(base);
    web::appendUriPath(uri, "b");
    EXPECT_EQ(uri.toString(), "http://a/5%25/b?q");
  }
}

TEST(Helpers, LibrariesLoadOrSayWhyNot) {
  support::CLogCapture log;
  CDynamicLibrary library("libm.so.6");
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(library.getFunctionPointer("floor"))(2.5), 2);
  EXPECT_FALSE(library.getFunctionPointer("noSuchFunction"));
  library.unload();
  EXPECT_FALSE(library.getFunctionPointer("floor"));

  EXPECT_THROW(CDynamicLibrary("libnone.so"), exception::CInvalidParameter);
  EXPECT_TRUE(log.contains("Fail to load library : libnone.so : libnone.so: cannot open"));
  EXPECT_EQ(CDynamicLibrary::ToLibName("/lib/" + CDynamicLibrary::ToFileName("pq")), "pq");
  EXPECT_EQ(CDynamicLibrary::ToLibName("pq.so"), "pq");
}

TEST(Helpers, ListTheMachinesPortsAndAddresses) {
  support::CTempFolder terminals;
  support::writeFile(terminals / "ttyS0/device", "");
  support::writeFile(terminals / "tty1/dev", "");
  support::writeFile(terminals / "file", "");

  EXPECT_THAT(*CPeripherals::getSerialPorts(terminals.path().string()),
              ElementsAre(testing::Pair("/dev/ttyS0", "ttyS0")));
  EXPECT_THAT(*CPeripherals::getSerialPorts("/no/such/folder"), ElementsAre());
  EXPECT_THAT(CNetworkHelper::getLocalIps(), testing::Contains(Poco::Net::IPAddress("127.0.0.1")));
}

TEST(Helpers, RandomNumbersCoverTheirRange) {
  std::set<int> numbers;
  std::set<std::uint32_t> bits;
  for (int draw = 0; draw < 200; ++draw) {
    numbers.insert(CRandom::generate(-1, 1));
    bits.insert(CRandom::generateBits(2, /*zeroAllowed*/ false));
  }
  EXPECT_THAT(numbers, ElementsAre(-1, 0, 1));
  EXPECT_THAT(bits, ElementsAre(1, 2, 3));
  EXPECT_THAT(CRandom::generateUUID(),
              testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"));
}

TEST(Helpers, NumbersIgnoreTheLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  const auto previous = std::locale::global({std::locale(), std::make_unique<Comma>().release()});
  EXPECT_EQ(CStringExtension::toStringInvariant(1234567.0), "1.23457e+06");
  std::locale::global(previous);
}

TEST(Helpers, Base64IsStandardAndStopsAtTheFirstStranger) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {{"\xfb\xff\0\x80", 4}, "+/8AgA=="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(CBase64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), text);
    EXPECT_EQ(CBase64::decode(text), bytes);
  }
  EXPECT_EQ(CBase64::decode("Zm9vY\nmFy"), "foo");
  EXPECT_EQ(CBase64::decode("Zg==Zg=="), "f");
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(CBase64::decodeStrictly(text), bytes);
  for (const auto* stranger : {"Zg=", "Zm9vY\nmFy", "Zg==Zg==", "Z===", "Zm9v YmFy"})
    EXPECT_EQ(CBase64::decodeStrictly(stranger), std::nullopt) << stranger;
}

TEST(Helpers, XorNeedsAKey) {
  EXPECT_EQ(CXor::xorWithKey("abc", " \1"), "AcC");
  EXPECT_EQ(CXor::decryptBase64(CXor::encryptBase64("key \xff", "key"), "key"), "key \xff");
  EXPECT_THROW(CXor::encryptBase64("text"), exception::CInvalidParameter);
}

}  // namespace
}  // namespace shared
