/*
 * Checks how a plugin's package.json is read: which members may be left out, what they then
 * default to, and which messages faulty packages give. The fixture writes the given text into a
 * folder named dummy and builds the object from that folder, so the type in the text has to be
 * dummy unless the mismatch itself is tested.
 */
#include <gmock/gmock.h>

#include "server/pluginSystem/Information.h"
#include "server/pluginSystem/PluginException.h"
#include "support/Expectations.h"
#include "support/TempFolder.h"

namespace pluginSystem {
namespace {

using testing::EndsWith;
using testing::StartsWith;

class PackageInformation : public testing::Test {
protected:
  CInformation read(const std::string& package) const {
    support::writeFile(m_plugins / "dummy" / "package.json", package);
    return CInformation(m_plugins / "dummy");
  }

  support::CTempFolder m_plugins;
};

TEST_F(PackageInformation, NeedsOnlyTypeVersionAndAuthor) {
  // Without a url the brackets stay empty, without supportedPlatforms the plugin counts as
  // supported, and the two flags default to false. A nested member such as schema.a can still be
  // read from the whole package.
  const auto plain = read(R"({"type": "dummy", "version": "1.0.0-beta.1", "author": "Ann", "schema": {"a": 1}})");
  EXPECT_EQ(plain.toString(), "dummy v1.0.0-beta.1 by Ann ()");
  EXPECT_TRUE(plain.isSupportedOnThisPlatform());
  EXPECT_FALSE(plain.getSupportManuallyDeviceCreation());
  EXPECT_FALSE(plain.getSupportDeviceRemovedNotification());
  EXPECT_EQ(plain.getPackage()->get<int>("schema.a"), 1);

  const auto full = read(R"({"type": "dummy", "version": "2.0.0", "author": "Ann", "url": "http://a.example",
      "supportedPlatforms": {"linux": "unsupported"}, "supportManuallyDeviceCreation": true})");
  EXPECT_EQ(full.toString(), "dummy v2.0.0 by Ann (http://a.example)");
  EXPECT_FALSE(full.isSupportedOnThisPlatform());
  EXPECT_TRUE(full.getSupportManuallyDeviceCreation());
  EXPECT_FALSE(full.getSupportDeviceRemovedNotification());
}

TEST_F(PackageInformation, SaysWhatIsWrong) {
  // A missing version and one with two parts give the same message, while a missing type and an
  // empty one are told apart.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version": "1.0.0", "author": "a"})", "type : is not found"},
      {R"({"type": "", "version": "1.0.0", "author": "a"})", "plugin type can not be empty"},
      {R"({"type": "dummy", "version": "1.0", "author": "a"})", "expected SEMVER format (x.x.x)"},
      {R"({"type": "dummy", "author": "a"})", "expected SEMVER format (x.x.x)"},
      {R"({"type": "dummy", "version": "1.0.0", "author": ""})", "plugin author can not be empty"},
      {R"({"type": "dummy", "version": "1.0.0", "author": "a", "supportedPlatforms": "some"})", "is invalid"},
      {R"({"type": "dummy", "version": "1.0.0", "author": "a", "supportedPlatforms": ["linux"]})",
       "supported platforms node is not well formed"},
  };
  for (const auto& entry : cases)
    EXPECT_THAT(
        support::messageOf<shared::exception::CInvalidParameter>([&] { read(entry.first); }),
        AllOf(StartsWith("Invalid parameter dummy : Error reading package.json : data not found : Invalid parameter "),
              EndsWith(entry.second)));

  EXPECT_THAT(support::messageOf<shared::exception::CInvalidParameter>([&] { read("{"); }),
              StartsWith("Invalid parameter dummy : Error reading package.json : Error parsing JSON"));
  // The comparison heeds case: Dummy in the folder dummy is refused, and with an exception of
  // another type, without the prefix about reading the file.
  EXPECT_EQ(
      support::messageOf<CInvalidPluginException>([&] { read(R"({"type":"Dummy","version":"1.0.0","author":"a"})"); }),
      "Invalid plugin found Dummy : The plugin folder 'dummy' does not match plugin type 'Dummy'");
}

}  // namespace
}  // namespace pluginSystem
