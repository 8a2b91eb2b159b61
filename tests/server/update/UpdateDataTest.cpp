/*
 * Tests how buildUpdateData turns an inventory of installed versions and site offers into the tree
 * that the web client reads. The fixture holds one inventory with a server at 2.4.0-beta.1 and a
 * plugin section; each test fills in offers and installed packages, builds the tree and compares
 * it whole or by the keys at a path. Nothing is fetched, so the offers are made by two small
 * helpers. The cases cover sorting into older, newer and newest, prereleases, developer mode,
 * minimum server versions and malformed entries.
 */
#include <gmock/gmock.h>

#include "server/update/UpdateData.h"
#include "support/LogCapture.h"

namespace update {
namespace {

using shared::CDataContainer;
using shared::versioning::CVersion;
using testing::ElementsAre;

/// One of the site's entries, with more members or, where they are null, fewer.
CDataContainer entry(const std::string& version, const std::map<std::string, const char*>& changes = {}) {
  std::map<std::string, std::string> members{{"version", version},
                                             {"downloadUrl", "url " + version},
                                             {"md5Hash", "md5 " + version},
                                             {"icon", "icon " + version}};
  // A null value erases a default member, any other value adds or replaces one. So {"md5Hash",
  // nullptr} gives an entry without a hash.
  for (const auto& [path, value] : changes) {
    if (value)
      members[path] = value;
    else
      members.erase(path);
  }
  return CDataContainer(members);
}

CDataContainer offer(const std::vector<CDataContainer>& entries) {
  CDataContainer result;
  result.set("changelogUrl", "changes");
  result.set("versions", entries);
  return result;
}

class UpdateData : public testing::Test {
protected:
  void offerPlugin(const std::string& name, const CDataContainer& versions) {
    // Names such as "a.b" contain a dot, which would otherwise be taken as a path of two members.
    plugins.offered.set(name, versions, CDataContainer::kWholeName);
  }
  std::vector<std::string> keys(const std::string& path, bool includePrereleases = true) const {
    // The separator is '|' because package names and versions contain dots themselves.
    return buildUpdateData(inventory, includePrereleases).getKeys(path, '|');
  }

  Inventory inventory{false, CVersion("2.4.0-beta.1"), offer({}), {{kPluginsMember, "icon", {}, {}}}};
  // Refers into inventory, so inventory must be declared before it and its list of packages must
  // not be replaced or grown during a test.
  PackageInventory& plugins = inventory.packages.front();
};

TEST_F(UpdateData, HasTheFormThatTheWebClientReads) {
  plugins.installed = {{"a.b", {CVersion("2.0.0"), "a.png"}}, {"local", {CVersion("1.0.0"), "l.png"}}};
  // Build metadata does not count in the order of versions, so 2.0.0+rebuilt equals the installed
  // 2.0.0 and appears in no group. "v3.0.0" keeps its spelling as a key, and its missing hash is
  // simply left out.
  offerPlugin("a.b", offer({entry("1.0.0"), entry("2.0.0+rebuilt"), entry("v3.0.0", {{"md5Hash", nullptr}})}));
  // Numbers are compared as numbers: 1.10.0 is newer than 1.9.0, though it would sort before it as
  // text. The newest version also supplies the icon.
  offerPlugin("c.d", offer({entry("1.9.0"), entry("1.10.0")}));

  const CDataContainer expected(R"({
    "virelo": {"changelogUrl": "changes", "versions": {"installed": "2.4.0-beta.1"}},
    "plugins": {
      "updateable": {
        "a.b": {"iconUrl": "a.png", "changelogUrl": "changes", "versions": {
          "installed": "2.0.0",
          "older": {"1.0.0": {"downloadUrl": "url 1.0.0", "md5Hash": "md5 1.0.0"}},
          "newer": {"v3.0.0": {"downloadUrl": "url v3.0.0"}},
          "newest": {"v3.0.0": {"downloadUrl": "url v3.0.0"}}}},
        "local": {"iconUrl": "l.png", "versions": {"installed": "1.0.0"}}},
      "new": {
        "c.d": {"iconUrl": "icon 1.10.0", "changelogUrl": "changes", "versions": {
          "versions": {"1.9.0": {"downloadUrl": "url 1.9.0", "md5Hash": "md5 1.9.0"},
                       "1.10.0": {"downloadUrl": "url 1.10.0", "md5Hash": "md5 1.10.0"}},
          "newest": {"1.10.0": {"downloadUrl": "url 1.10.0", "md5Hash": "md5 1.10.0"}}}}}}})");
  const auto data = buildUpdateData(inventory, false);
  EXPECT_EQ(data.serialize(), expected.serialize());

  // The lookup goes by download url and reaches updateable as well as new packages, but stays
  // within the member it is given: the server section does not know a plugin's url.
  EXPECT_EQ(findMd5Hash(data, kPluginsMember, "url 1.0.0"), "md5 1.0.0");
  EXPECT_EQ(findMd5Hash(data, kPluginsMember, "url 1.9.0"), "md5 1.9.0");
  EXPECT_EQ(findMd5Hash(data, kPluginsMember, "url v3.0.0"), "");
  EXPECT_EQ(findMd5Hash(data, kServerMember, "url 1.0.0"), "");
}

TEST_F(UpdateData, OffersOlderServersAndHidesPackagesInProgressOnlyToDevelopers) {
  inventory.serverOffer = offer({entry("2.3.0"), entry("2.4.0-beta.2"), entry("2.5.0")});
  plugins.installed = {{"dev-a", {}}, {"frame", {}}};
  plugins.builtIn = {"frame"};

  // The installed server is 2.4.0-beta.1, so 2.3.0 is older and is not offered outside developer
  // mode. The newer ones are listed with the highest first, and 2.4.0-beta.2 drops out without
  // prereleases. The built-in "frame" is not listed as updateable.
  EXPECT_THAT(keys("virelo|versions"), ElementsAre("installed", "newer", "newest"));
  EXPECT_THAT(keys("virelo|versions|newer"), ElementsAre("2.5.0", "2.4.0-beta.2"));
  EXPECT_THAT(keys("virelo|versions|newer", /*includePrereleases*/ false), ElementsAre("2.5.0"));
  EXPECT_THAT(keys("plugins|updateable"), ElementsAre("dev-a"));

  // The switch works both ways: the older server appears, and "dev-a" disappears.
  inventory.developerMode = true;
  EXPECT_THAT(keys("virelo|versions|older"), ElementsAre("2.3.0"));
  EXPECT_THAT(keys("plugins|updateable"), ElementsAre());
}

TEST_F(UpdateData, LeavesOutWhatThisServerCannotUse) {
  const auto needs = [](const std::string& version, const char* server) {
    return entry(version, {{"dependencies.virelo.minimumVersion", server}});
  };
  // A prerelease comes before its release, so a server at 2.4.0-beta.1 meets a minimum of
  // 2.4.0-beta.1 or 2.0.0 but not of 2.4.0. Only plugin version 2.0.0 is left out.
  offerPlugin("picky", offer({needs("1.0.0", "2.4.0-beta.1"), needs("2.0.0", "2.4.0"), needs("3.0.0", "2.0.0")}));
  offerPlugin("unripe", offer({entry("1.0.0-rc.1")}));

  EXPECT_THAT(keys("plugins|new|picky|versions|versions"), ElementsAre("3.0.0", "1.0.0"));
  EXPECT_THAT(keys("plugins|new"), ElementsAre("picky", "unripe"));
  // The sole version of "unripe" is a prerelease, so without prereleases the whole package goes,
  // not just its version.
  EXPECT_THAT(keys("plugins|new", /*includePrereleases*/ false), ElementsAre("picky"));
}

TEST_F(UpdateData, SurvivesBadEntries) {
  const support::CLogCapture log;
  // For the server a bad entry is skipped and reading goes on: "x" is no version, and 3.0.0 lacks
  // the hash that a server entry needs, though a plugin can do without one.
  inventory.serverOffer = offer({entry("x"), entry("3.0.0", {{"md5Hash", nullptr}}), entry("4.0.0")});
  plugins.installed = {{"installed", {}}};
  offerPlugin("installed", CDataContainer::from("no object"));
  // For a package, the first unreadable version ends the list: 99999999999 does not fit a version
  // number, so 1.0.0 stays and the 3.0.0 behind it is lost.
  offerPlugin("cut", offer({entry("1.0.0"), entry("99999999999.0.0"), entry("3.0.0")}));
  offerPlugin("faceless", offer({entry("1.0.0", {{"icon", nullptr}})}));
  offerPlugin("..", offer({entry("1.0.0")}));

  EXPECT_THAT(keys("virelo|versions|newer"), ElementsAre("4.0.0"));
  EXPECT_THAT(keys("plugins|updateable|installed|versions"), ElementsAre("installed"));
  EXPECT_THAT(keys("plugins|new"), ElementsAre("cut"));
  EXPECT_THAT(keys("plugins|new|cut|versions|versions"), ElementsAre("1.0.0"));
  EXPECT_TRUE(log.contains("Invalid remote package for faceless, will be ignored"));

  // A bad package costs only itself, but without a server offer the whole build fails.
  inventory.serverOffer = CDataContainer();
  EXPECT_ANY_THROW(buildUpdateData(inventory, true));
}

}  // namespace
}  // namespace update
