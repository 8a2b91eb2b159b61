/*
 * Checks that versions are parsed, printed, refused and ordered as expected. Each text goes
 * through the constructor of CVersion, and the tests compare what it prints, throws or sorts
 * before.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "shared/DataContainer.h"
#include "shared/exception/Exception.h"
#include "shared/versioning/Version.h"
#include "support/Expectations.h"

namespace shared::versioning {
namespace {

TEST(Version, PrintsWhatItParsed) {
  for (const auto* text : {"0.0.0", "2.4.0-beta.1", "1.0.0+build.05", "1.0.0-0a.--.0+a-b", "2147483647.0.10"})
    EXPECT_EQ(CVersion(text).toString(), text);
  // A leading v and one final line break are dropped; a second of either is refused in the next
  // test.
  for (const auto* text : {"v1.2.3", "V1.2.3", "1.2.3\n"})
    EXPECT_EQ(CVersion(text).toString(), "1.2.3");

  const CVersion version(CVersion("1.2.3-a-b+c-d").toContainer());
  EXPECT_EQ(version.getPrerelease(), "a-b");
  EXPECT_EQ(version.getBuildMetadata(), "c-d");
  EXPECT_EQ(CVersion("1.0.0-" + std::string(100000, '7') + "a").getPrerelease().size(), 100001U);
}

TEST(Version, RefusesMalformedTexts) {
  for (const std::string text : {"", "v", "vv1.2.3", "x1.2.3", "1.2", "1.2.3.4", "1..3", "01.2.3", "1.2.3-", "1.2.3+",
                                 "1.2.3 ", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", "-1.2.3", "1.2.3\n\n"})
    EXPECT_EQ(support::messageOf<exception::CException>([&] { CVersion{text}; }), "Fail to parse version from " + text);
  // One more than the greatest 32-bit int: the form is right but the number does not fit, so the
  // exception is another one.
  EXPECT_THROW(CVersion("1.2147483648.0"), Poco::SyntaxException);
}

TEST(Version, OrdersByNumbersThenByTheBytesOfThePrerelease) {
  // Bytes put beta.10 before beta.9, since '1' < '9', while as a number 9 comes before 10 in 1.9.0
  // and 1.10.0.
  const char* ascending[] = {"1.0.0-beta", "1.0.0-beta.10", "1.0.0-beta.9", "1.0.0-rc.1", "1.0.0-rc.1.1",
                             "1.0.0",      "1.0.1-a",       "1.9.0",        "1.10.0",     "2.0.0"};
  for (std::size_t left = 0; left < std::size(ascending); ++left) {
    // Comparing each pair both ways also shows that no version is less than itself.
    for (std::size_t right = 0; right < std::size(ascending); ++right) {
      EXPECT_EQ(CVersion(ascending[left]) < CVersion(ascending[right]), left < right) << left << ' ' << right;
      EXPECT_EQ(CVersion(ascending[left]) == CVersion(ascending[right]), left == right) << left << ' ' << right;
    }
  }
  // Build metadata does not count in a comparison.
  EXPECT_EQ(CVersion("1.0.0+a"), CVersion("1.0.0+b"));
}

}  // namespace
}  // namespace shared::versioning
