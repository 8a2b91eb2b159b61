/*
 * Runs the device and keyword requesters against a real database, with the whole set of tests
 * repeated for both engines. A test creates its rows through the requesters or raw SQL, then
 * checks what the requesters return or what the tables hold. Ids are expected to start at 1 and
 * follow the order of creation, so adding or moving a creation changes the numbers in expected
 * rows and error messages. The lists that the requesters write directly as JSON are compared,
 * character for character, with the serialized records of the same rows.
 */
#include <map>
#include <numeric>

#include "server/database/IDeviceRequester.h"
#include "server/database/KeywordCriteria.h"
#include "support/database/RequesterSuite.h"

namespace database {
namespace {

class Devices : public CRequesterSuite {
protected:
  // Leaves the friendly name empty, so the device takes its name for it; the search for the
  // friendly name "hidden" below relies on that.
  int add(int pluginId, const std::string& name, const std::string& type = "") {
    return m_devices.createDevice(pluginId, name, "", type, "", {})->id();
  }

  IDeviceRequester& m_devices = *m_provider.getDeviceRequester();
};
INSTANTIATE_ON_BOTH_ENGINES(Devices);

TEST_P(Devices, StoreEachFieldAsItIs) {
  // The empty third argument is the friendly name, which the next check expects to have been
  // filled from the name.
  const auto created = m_devices.createDevice(3, kHostile, "", "type", "model", holding(kHostile));
  EXPECT_EQ(created->friendlyName(), kHostile);
  EXPECT_EQ(m_devices.getDeviceInPlugin(3, kHostile, false)->details(), holding(kHostile));
  // A name that matches nothing, such as "other", is passed over without an error.
  EXPECT_THAT(idsOf(m_devices.getDevicesByName({"other", kHostile}, false)), ElementsAre(created->id()));
  const int id = created->id();
  // A second row in the table shows that the updates below touch only the device whose id they are
  // given.
  add(3, "bystander");

  m_devices.updateDeviceName(id, "lamp");
  m_devices.updateDeviceFriendlyName(id, "Lamp");
  // An empty friendly name leaves the former one in place, so "Lamp" stays, while the empty model
  // on the next line does replace "model".
  m_devices.updateDeviceFriendlyName(id, "");
  m_devices.updateDeviceModel(id, "");
  m_devices.updateDeviceType(id, "light");
  m_devices.updateDeviceDetails(id, holding("d"));
  m_devices.updateDeviceConfiguration(id, holding("c"));
  // Reads the table itself, so that a fault in the requester's reading cannot hide one in its
  // writing. Empty details are stored as {}, but a configuration that was never set stays NULL.
  EXPECT_THAT(m_database.rows("SELECT pluginId, name, friendlyName, model, type, details, configuration FROM Device "
                              "ORDER BY id"),
              ElementsAre(R"(3|lamp|Lamp||light|{"text":"d"}|{"text":"c"})", "3|bystander|bystander|||{}|NULL"));
}

TEST_P(Devices, OnTheBlacklistExistButAreListedOnlyOnRequest) {
  // The ids are 1 to 5 in this order. The device of plugin 3 shares its name and type with the
  // blacklisted one of plugin 2, which tells searches by name alone from those limited to a
  // plugin.
  const int shown = add(2, "shown", "t"), hidden = add(2, "hidden", "t"), twin = add(2, "twin", "t");
  const int unlike = add(2, "unlike", "u"), foreign = add(3, "hidden", "t");
  m_devices.updateDeviceBlacklistState(hidden, true);

  EXPECT_TRUE(m_devices.deviceExists(hidden) && m_devices.deviceExists(2, "hidden"));
  // A name counts only within its plugin: "shown" exists, but under plugin 2.
  EXPECT_FALSE(m_devices.deviceExists(99) || m_devices.deviceExists(3, "shown"));
  EXPECT_TRUE(m_devices.isDeviceBlacklisted(hidden));
  EXPECT_THAT(idsOf(m_devices.getDevices(false)), ElementsAre(shown, twin, unlike, foreign));
  EXPECT_THAT(idsOf(m_devices.getDevices(2, true)), ElementsAre(shown, hidden, twin, unlike));
  EXPECT_THAT(idsOf(m_devices.getDevicesAsJson(2, true)), ElementsAre(shown, hidden, twin, unlike));
  EXPECT_THAT(idsOf(m_devices.getDevicesAsJson(3, false)), ElementsAre(foreign));
  EXPECT_THAT(m_devices.getDevicesNames(2, false), ElementsAre("shown", "twin", "unlike"));
  // Asking by ids returns a blacklisted device too, and skips an unknown id without an error.
  EXPECT_THAT(idsOf(m_devices.getDevices(std::set{hidden, 99})), ElementsAre(hidden));
  // An empty set means no device, not an absent filter that would return all of them.
  EXPECT_THAT(m_devices.getDevices(std::set<int>()), IsEmpty());
  // Unlike the search by ids above, this one leaves the blacklisted device out. The pairs come in
  // order of device id, not in the order asked for: 5 is asked for first but comes after 1.
  EXPECT_THAT(m_devices.getPluginIdsOfDevices({foreign, hidden, shown, 99}),
              ElementsAre(std::pair(shown, 2), std::pair(foreign, 3)));
  EXPECT_THAT(m_devices.getDevicesByName({}, true), IsEmpty());
  EXPECT_THAT(idsOf(m_devices.getDevicesByName({"hidden"}, true)), ElementsAre(hidden, foreign));
  // This search has no flag for the blacklist and leaves such devices out, so of the two with this
  // friendly name only the one of plugin 3 is found.
  EXPECT_THAT(idsOf(m_devices.getDevicesByFriendlyName("hidden")), ElementsAre(foreign));
  // A candidate must share plugin and type, be off the blacklist and not be the device itself.
  // Each of the other devices fails just one of these conditions.
  EXPECT_THAT(idsOf(m_devices.getCompatibleForMergeDevice(shown)), ElementsAre(twin));

  // A blacklisted device is reported as not found when it is read without the flag or removed by
  // name, yet its name remains taken for a new device. For id 99 the missing device is reported
  // before the empty name is looked at.
  expectFailures<CEmptyResult>(
      {{[&] { m_devices.getDevice(hidden, false); }, "Cannot retrieve Device Id=2 in database"},
       {[&] { m_devices.removeDevice(2, "hidden"); }, "Cannot retrieve Device Id=hidden in database"},
       {[&] { add(2, "hidden"); }, "The device already exists, cannot create it a new time"},
       {[&] { m_devices.updateDeviceName(hidden, ""); }, "Invalid name provided"},
       {[&] { m_devices.updateDeviceName(99, ""); }, "The device does not exists"},
       {[&] { m_devices.updateDeviceFriendlyName(99, ""); }, "The device does not exists"},
       {[&] { m_devices.updateDeviceModel(99, "m"); }, "The device does not exists"},
       {[&] { m_devices.removeDevice(99); }, "No lines affected"}});
}

TEST_P(Devices, AreFoundByTheirKeywords) {
  const int sensor = add(2, "sensor"), actor = add(2, "actor"), text = add(2, "text"), hidden = add(2, "hidden");
  add(2, "bare");
  // The blacklisted device gets a numeric, readable and writable "level" keyword with default
  // history, so it would match most of the searches below if its state were ignored. The device
  // "bare" gets no keyword and must not turn up in them.
  for (const int deviceId : {sensor, actor, text, hidden}) {
    addKeyword("k", [&](auto& keyword) {
      keyword.deviceId = deviceId;
      keyword.capacityName = deviceId == text ? "text" : "level";
      keyword.type = deviceId == text ? EKeywordDataType::kString : EKeywordDataType::kNumeric;
      keyword.accessMode = deviceId == sensor ? EKeywordAccessMode::kGet : EKeywordAccessMode::kGetSet;
      keyword.historyDepth = deviceId == actor ? EHistoryDepth::kNoHistory : EHistoryDepth::kDefault;
    });
  }
  m_devices.updateDeviceBlacklistState(hidden, true);

  const auto get = EKeywordAccessMode::kGet, getSet = EKeywordAccessMode::kGetSet;
  // Asking for kGet also finds what is kGetSet, since that can be read as well; asking for kGetSet
  // does not find what can only be read.
  EXPECT_THAT(idsOf(m_devices.getDevicesWithCapacity("level", get)), ElementsAre(sensor, actor));
  EXPECT_THAT(idsOf(m_devices.getDevicesWithCapacity("level", getSet)), ElementsAre(actor));
  EXPECT_THAT(idsOf(m_devices.getDevicesWithCapacityType(get, EKeywordDataType::kString)), ElementsAre(text));
  EXPECT_THAT(idsOf(m_devices.getDevicesWithKeywordAccessMode(getSet)), ElementsAre(actor, text));
  // Asking for kDefault does not exclude kNoHistory: the actor is found here too. Asking for
  // kNoHistory, below, is the narrower search.
  EXPECT_THAT(idsOf(m_devices.getDevicesWithKeywordHistoryDepth(EHistoryDepth::kDefault)),
              ElementsAre(sensor, actor, text));
  EXPECT_THAT(idsOf(m_devices.getDevicesWithKeywordHistoryDepth(EHistoryDepth::kNoHistory)), ElementsAre(actor));
}

TEST_P(Devices, TakeTheirKeywordsWithThem) {
  // The whole list is built before the loop starts, so the devices get ids 1 to 4 before any
  // keyword is added.
  for (const int deviceId : {add(2, "first"), add(2, "second"), add(3, "hidden"), add(3, "shown")})
    addKeyword("k", [&](auto& keyword) { keyword.deviceId = deviceId; });
  // This 3 is the id of the device "hidden"; the 3 given to removeAllDeviceForPlugin is a plugin,
  // whose blacklisted device must go as well.
  m_devices.updateDeviceBlacklistState(3, true);

  m_devices.removeDevice(2, "first");
  m_devices.removeAllDeviceForPlugin(3);
  // UNION ALL keeps equal rows, so the two "2" are the remaining device and the device of the
  // remaining keyword. A plain UNION would merge them and hide a keyword left behind or lost.
  EXPECT_THAT(m_database.rows("SELECT id FROM Device UNION ALL SELECT deviceId FROM Keyword"), ElementsAre("2", "2"));
}

// JSON columns as other writers may have left them: spaced, with numbers in other forms, escapes and a control
// character; compact but with what the writer writes otherwise; and two that do not parse, whose rows are left out of
// both.
constexpr auto kLooseJson =
    R"( { "b" : [ 1.50, -0, 1E2, 12345678901234567890, -9223372036854775808, 2.5E-3, "\u0001/\u00e9" ],
  "a":{ }, "a" : null, "c": [ [ ] ] } )";
// The tests put these texts between single quotes in SQL as they are, so a new sample must not
// contain a single quote.
constexpr const char* kCompactJson[] = {R"({"a":-0})",
                                        R"([01])",
                                        R"([1.0])",
                                        R"(["\/"])",
                                        R"(["\u00e9"])",
                                        R"(["\u001f"])",
                                        R"(["\u0009"])",
                                        R"(["\u001F\t"])",
                                        R"([1234567890123456789])",
                                        R"({"a":{},"a":[]})",
                                        R"([true,false,null,-12,0])"};

TEST_P(Devices, ListedFromTheRowsAreTheirRecordsJson) {
  const int hostile = m_devices.createDevice(3, kHostile, kHostile, "type", kHostile, holding(kHostile))->id();
  add(3, "bystander");
  const int hidden = add(2, "hidden"), loose = add(2, "loose"), broken = add(2, "broken");
  m_devices.updateDeviceBlacklistState(hidden, true);
  // The configuration holds line breaks, a tab and a Unicode line separator, to check that both
  // ways of writing escape them alike.
  m_devices.updateDeviceConfiguration(hostile, holding("\n\t\u2028"));
  // Raw SQL leaves the text in the column exactly as given, with its spacing and number forms.
  m_database.execute(shared::concat("UPDATE Device SET details = '", kLooseJson, "' WHERE id = ", loose));
  m_database.execute(shared::concat("UPDATE Device SET configuration = '{\"a\":' WHERE id = ", broken));
  // Each sample is also the name of its device, so its quotes and backslashes must be escaped as a
  // string in the list as well as handled as JSON in the details.
  for (const auto* json : kCompactJson)
    m_database.execute(shared::concat("UPDATE Device SET details = '", json, "' WHERE id = ", add(4, json)));

  // Builds the expected text from the records, the slower path that the list written from the rows
  // has to reproduce.
  const auto records = [&](bool blacklisted) {
    return shared::CDataContainer::from(m_devices.getDevices(blacklisted)).serialize();
  };
  EXPECT_EQ(wholeList(m_devices.getDevicesAsJson(true)), records(true));
  EXPECT_EQ(wholeList(m_devices.getDevicesAsJson(false)), records(false));
  // Keeps the comparisons from passing on two lists that lack the same rows. Five devices and
  // eleven samples make 16; the one with the cut off configuration and the one with [01] do not
  // parse, which leaves 14.
  EXPECT_EQ(shared::CDataContainer(wholeList(m_devices.getDevicesAsJson(true)))
                .get<std::vector<shared::CDataContainer>>("")
                .size(),
            14u);
}

// Adds nothing to the base, but a type of its own gives these tests their own suite name.
class Keywords : public CRequesterSuite {};
INSTANTIATE_ON_BOTH_ENGINES(Keywords);

// More than a page of them, each with a last value: without one its date would be the moment of reading.
TEST_P(Keywords, ListedFromTheRowsAreTheirRecordsJson) {
  const int hostile = addKeyword(kHostile, [](auto& keyword) {
    keyword.friendlyName = kHostile;
    keyword.units = kHostile;
    keyword.typeInfo = holding(kHostile);
    keyword.details = holding("\u0000");
    keyword.accessMode = EKeywordAccessMode::kGetSet;
  });
  // The list of all keywords takes no account of the blacklist, so this one is counted in the 1002
  // below.
  m_keywords.updateKeywordBlacklistState(hostile, true);
  const int loose = addKeyword("loose", [](auto& keyword) { keyword.type = EKeywordDataType::kString; });
  m_database.execute(shared::concat("UPDATE Keyword SET typeInfo = '", kLooseJson, "' WHERE id = ", loose));
  for (int count = 0; count < 1000; ++count)
    addKeyword(std::to_string(count));
  // Sets every row, so it has to run before the updates that give single keywords another date.
  m_database.execute("UPDATE Keyword SET lastAcquisitionValue = id || '.5', lastAcquisitionDate = '20240105T100000'");
  m_database.execute(
      shared::concat("UPDATE Keyword SET lastAcquisitionDate = '20240105T100000.250000' WHERE id = ", hostile));
  // Dates that the server does not write so: read and written again, or, for no date that it reads, written as they
  // were stored.
  m_database.execute("UPDATE Keyword SET lastAcquisitionDate = '20240105T100000.000000' WHERE name = '7'");
  m_database.execute("UPDATE Keyword SET lastAcquisitionDate = '20240105T100000.5' WHERE name = '8'");
  // Keyed by the name of the keyword, not its id. The first has the right form but names a day
  // that does not exist, the second has another form, and the last is empty.
  const std::map<std::string, std::string> unreadable{
      {"9", "20240230T100000"}, {"10", "2021-01-01 10:00:00"}, {"11", "junk"}, {"12", ""}};
  for (const auto& [name, date] : unreadable)
    m_database.execute(
        shared::concat("UPDATE Keyword SET lastAcquisitionDate = '", date, "' WHERE name = '", name, "'"));

  const auto json = wholeList(m_keywords.getAllKeywordsAsJson());
  EXPECT_EQ(json, shared::CDataContainer::from(m_keywords.getAllKeywords()).serialize());
  const auto listed = shared::CDataContainer(json).get<std::vector<shared::CDataContainer>>("");
  // The hostile keyword, the loose one and the 1000 numbered ones. A wrong count ends the test
  // here, before the loop could pass by finding nothing to check.
  ASSERT_EQ(listed.size(), 1002u);
  EXPECT_EQ(wholeList(m_keywords.getKeywordsAsJson(1)),
            shared::CDataContainer::from(m_keywords.getKeywords(1)).serialize());
  for (const auto& keyword : listed) {
    if (const auto date = unreadable.find(keyword.get<std::string>("name")); date != unreadable.end()) {
      EXPECT_EQ(keyword.get<std::string>("lastAcquisitionDate"), date->second);
      // Read alone, the keyword has no valid date as a value, yet it still serializes with the
      // stored text, just as in the list.
      const auto one = m_keywords.getKeyword(keyword.get<int>("id"));
      EXPECT_TRUE(one->lastAcquisitionDate().is_not_a_date_time());
      EXPECT_EQ(shared::CDataContainer::from(*one).serialize(), keyword.serialize());
    }
  }
}

TEST_P(Keywords, AreAddedOnceWithWhatIsDefined) {
  const int id = addKeyword(kHostile);
  // A second keyword with the same name on the same device is not added: the first id comes back
  // and the new units are dropped, as the NULL in the first row below shows.
  EXPECT_EQ(addKeyword(kHostile, [](auto& keyword) { keyword.units = "W"; }), id);
  addKeyword("full", [](auto& keyword) {
    keyword.friendlyName = "Full";
    keyword.units = "W";
    keyword.details = holding("d");
    keyword.typeInfo = holding("t");
    keyword.historyDepth = EHistoryDepth::kNoHistory;
    // Has no effect on a new keyword, whose stored state is 0 below. A test that needs a
    // blacklisted keyword must call updateKeywordBlacklistState after adding it.
    keyword.blacklist = true;
  });
  // Fields that were not defined are stored as NULL, except the friendly name, which takes the
  // name, and the history depth, which becomes Default.
  EXPECT_THAT(m_database.rows("SELECT friendlyName, units, details, typeInfo, historyDepth, blacklist FROM Keyword "
                              "ORDER BY id"),
              ElementsAre(kHostile + "|NULL|NULL|NULL|Default|0", R"(Full|W|{"text":"d"}|{"text":"t"}|NoHistory|0)"));
}

TEST_P(Keywords, AreFoundByEachCriterion) {
  auto& devices = *m_provider.getDeviceRequester();
  for (const auto* name : {"first", "second", "without keywords"})
    devices.createDevice(3, name, "", "", "", {});
  const int plain = addKeyword("plain"), hidden = addKeyword("hidden");
  // Differs from the other two keywords in device, type, capacity, access mode and history depth,
  // so that any one of these is enough to single it out.
  const int special = addKeyword("special", [](auto& keyword) {
    keyword.deviceId = 2;
    keyword.type = EKeywordDataType::kBool;
    keyword.capacityName = kHostile;
    keyword.accessMode = EKeywordAccessMode::kGetSet;
    keyword.historyDepth = EHistoryDepth::kNoHistory;
  });
  m_keywords.updateKeywordBlacklistState(hidden, true);
  m_keywords.updateKeywordFriendlyName(plain, "hidden");
  // As with devices, the empty name changes nothing: the search by friendly name further down
  // still finds this keyword as "hidden".
  m_keywords.updateKeywordFriendlyName(plain, "");

  // Puts the same criteria to both requesters, since the keywords found and the devices that own
  // them have to agree.
  const auto matching = [&](KeywordCriteria criteria) {
    return std::pair(idsOf(m_keywords.getKeywordsMatchingCriteria(criteria)),
                     idsOf(devices.getDevicesWithKeywords(criteria)));
  };
  using Found = std::pair<std::vector<int>, std::vector<int>>;  // keywords, and their devices
  EXPECT_EQ(matching({}), (Found{{plain, special}, {1, 2}}));
  // Here the flag selects the blacklisted keywords alone, whereas for the lists of devices it adds
  // the blacklisted ones to the others.
  EXPECT_EQ(matching({{}, {}, {}, {}, /*blacklisted*/ true}), (Found{{hidden}, {1}}));
  EXPECT_EQ(matching({{EKeywordDataType::kString}, {}, {}, {}}), Found{});
  // Several values in one criterion are alternatives: no keyword is kJson, but kBool is enough to
  // find the special one.
  for (const auto& criteria :
       std::vector<KeywordCriteria>{{{EKeywordDataType::kJson, EKeywordDataType::kBool}, {}, {}, {}},
                                    {{}, {kHostile}, {}, {}},
                                    {{}, {}, {EKeywordAccessMode::kGetSet}, {}},
                                    {{}, {}, {}, {EHistoryDepth::kNoHistory}}})
    EXPECT_EQ(matching(criteria), (Found{{special}, {2}}));
  for (const auto& found : {m_keywords.getKeywordsByCapacity(kHostile), m_keywords.getKeywords(2),
                            m_keywords.getDeviceKeywordsWithCapacity(2, kHostile, EKeywordAccessMode::kGetSet)})
    EXPECT_THAT(idsOf(found), ElementsAre(special));
  // The access mode has to be equal here, so kGet does not find a kGetSet keyword, unlike in
  // getDevicesWithCapacity.
  EXPECT_THAT(m_keywords.getDeviceKeywordsWithCapacity(2, kHostile, EKeywordAccessMode::kGet), IsEmpty());
  EXPECT_THAT(idsOf(m_keywords.getDeviceKeywordsWithCapacityAsJson(2, kHostile, EKeywordAccessMode::kGetSet)),
              ElementsAre(special));
  EXPECT_EQ(wholeList(m_keywords.getDeviceKeywordsWithCapacityAsJson(2, kHostile, EKeywordAccessMode::kGet)), "[]");
  EXPECT_THAT(idsOf(m_keywords.getKeywordsByFriendlyName(1, "hidden")), ElementsAre(plain, hidden));

  m_keywords.removeKeyword(hidden);
  EXPECT_THAT(idsOf(m_keywords.getAllKeywords()), ElementsAre(plain, special));
}

TEST_P(Keywords, AreFoundWithoutTheirLastValuesOnRequest) {
  const int plain = addKeyword("plain");
  const int kept = addKeyword(kHostile, [](auto& keyword) { keyword.historyDepth = EHistoryDepth::kNoHistory; });
  // The value has to be set before the keyword goes on the blacklist, because a later update is
  // refused and returns false. Its 100,000 characters stand for a value that is costly to read
  // along.
  EXPECT_TRUE(m_keywords.updateLastValue(kept, at("20240105T100000"), std::string(100'000, 'x')));
  m_keywords.updateKeywordBlacklistState(kept, true);
  EXPECT_FALSE(m_keywords.updateLastValue(kept, at("20240105T110000"), "refused")) << "on the blacklist";

  const auto byId = m_keywords.getKeywordWithoutLastValue(kept);
  const auto byName = m_keywords.getKeywordWithoutLastValue(1, kHostile);
  const auto ofDevice = m_keywords.getKeywordsWithoutLastValue(1);
  // Stops the test if the list is shorter, because its second element is used just below.
  ASSERT_THAT(idsOf(ofDevice), ElementsAre(plain, kept));
  for (const auto& keyword : {byId, byName, ofDevice[1]}) {
    EXPECT_EQ(keyword->id(), kept);
    EXPECT_EQ(keyword->name(), kHostile);
    EXPECT_EQ(keyword->historyDepth(), EHistoryDepth::kNoHistory);
    EXPECT_TRUE(keyword->blacklist());
    // The two fields are left undefined rather than empty, so that a caller can tell a value not
    // read from one that is empty.
    EXPECT_FALSE(keyword->lastAcquisitionValue.isDefined() || keyword->lastAcquisitionDate.isDefined());
  }
  // A full read still brings the long value, which also shows that the refused update did not
  // overwrite it.
  EXPECT_EQ(m_keywords.getKeyword(kept)->lastAcquisitionValue().size(), 100'000u);

  expectFailures<CEmptyResult>(
      {{[&] { m_keywords.getKeywordWithoutLastValue(7, "x"); }, "Keyword name x for device 7 not found in database"},
       {[&] { m_keywords.getKeywordWithoutLastValue(99); }, "Keyword id 99 not found in database"}});
  EXPECT_THAT(m_keywords.getKeywordsWithoutLastValue(7), IsEmpty());
}

// Ids that fill most of their range, read by the range: the keywords between them that were not asked for stay out.
TEST_P(Keywords, GiveTheLastValuesOfTheIdsAskedForAloneWhenTheyFillTheirRange) {
  std::vector<int> ids;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    ids.push_back(addKeyword(name));
    m_keywords.updateLastValue(ids.back(), at("20240105T100000"), name);
  }
  std::string read;
  // Asks for 6, 3, 1, 5, 4, 7 and 4 again: out of order, with one id that does not exist and one
  // given twice. Each keyword found is reported once, by ascending id, and 2 is not reported
  // though it lies in the range.
  m_keywords.forEachKeywordLastData(
      {ids[5], ids[2], ids[0], ids[4], ids[3], ids[5] + 1, ids[3]},
      [&](int id, std::string_view value) { read += shared::concat(id, "=", value, " "); });
  EXPECT_EQ(read, shared::concat(ids[0], "=a ", ids[2], "=c ", ids[3], "=d ", ids[4], "=e ", ids[5], "=f "));

  // Over several ranges, with ids missing where two meet.
  m_database.execute(shared::concat(
      "INSERT INTO Keyword (deviceId, capacityName, accessMode, name, type, measure, lastAcquisitionValue) "
      "SELECT deviceId, capacityName, accessMode, name || n, type, measure, 'v' || n FROM Keyword, (WITH RECURSIVE "
      "c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2500) SELECT n FROM c) AS copies WHERE id = ",
      ids[0], " ORDER BY n"));
  // The copies were inserted in order of n after the six keywords, so their ids run from 7 to 2506
  // and the value of an id is "v" followed by the id less 6.
  std::vector<int> many(2500);
  std::iota(many.begin(), many.end(), ids[5] + 1);
  // The higher position is erased first, so that it still means id 2054. After the next erasure,
  // of ids 1030 and 1031, the same position would hold 2056.
  many.erase(many.begin() + 2047);
  many.erase(many.begin() + 1023, many.begin() + 1025);
  std::string expected;
  for (const auto id : many)
    expected += shared::concat(id, "=v", id - ids[5], " ");
  // Repeats id 107 at the end, after the expected text was built, because a repeated id must not
  // be reported twice even when it is far from its first place.
  many.push_back(many[100]);
  read.clear();
  m_keywords.forEachKeywordLastData(
      many, [&](int id, std::string_view value) { read += shared::concat(id, "=", value, " "); });
  EXPECT_EQ(read, expected);
}

TEST_P(Keywords, GiveTheirLastValuesAndSayWhatIsMissing) {
  const int silent = addKeyword("silent"), talking = addKeyword("talking");
  m_keywords.updateLastValue(talking, at("20240105T100000"), "21");

  // The result is ordered by id, whatever the order asked for. A keyword without a value comes
  // with an empty one, while the unknown 99 is left out, which is how a caller tells them apart.
  const auto values = m_keywords.getKeywordListLastData({talking, 99, silent});
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(
      shared::concat(values[0].get<0>(), "=", values[0].get<1>(), " ", values[1].get<0>(), "=", values[1].get<1>()),
      "1= 2=21");
  EXPECT_TRUE(m_keywords.getKeywordListLastData({}).empty());

  std::vector<int> many(2000, silent);                // more than one query takes
  // Overwrites the second half with -1999 to -1000, which belong to no keyword. What remains is
  // the first keyword a thousand times, to be returned once, and the second added at the end.
  std::iota(many.begin() + 1000, many.end(), -1999);  // asked for before the two
  many.push_back(talking);
  const auto found = m_keywords.getKeywordListLastData(many);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(shared::concat(found[0].get<0>(), " ", found[1].get<0>(), "=", found[1].get<1>()), "1 2=21");
  // A keyword that never received a value still gives an acquisition with its id, even when asked
  // to throw.
  EXPECT_EQ(m_keywords.getKeywordLastAcquisition(silent, true)->keywordId(), silent);
  EXPECT_FALSE(m_keywords.getKeywordLastAcquisition(99, false));
  // With false, an unknown keyword gives an empty text, the same as a known one without a value;
  // with true it throws, as checked below, and only the known one gives the empty text.
  EXPECT_EQ(m_keywords.getKeywordLastData(99, false), "");
  EXPECT_EQ(m_keywords.getKeywordLastData(silent, true), "");
  EXPECT_EQ(m_keywords.getKeywordLastData(talking, true), "21");
  // Updating the last value of an unknown keyword returns false, whereas the updates of its
  // blacklist state and friendly name below throw.
  EXPECT_FALSE(m_keywords.updateLastValue(99, at("20240105T100000"), ""));

  expectFailures<CEmptyResult>(
      {{[&] { m_keywords.getKeyword(7, "x"); }, "Keyword name x for device 7 not found in database"},
       {[&] { m_keywords.getKeywordLastData(99, true); },
        "Cannot retrieve any acquisition for the keyword id=99 in database"},
       {[&] { m_keywords.updateKeywordBlacklistState(99, true); }, "Keyword id 99 not found in database"},
       {[&] { m_keywords.updateKeywordFriendlyName(99, "x"); }, "Can not find keyword"},
       {[&] { m_keywords.removeKeyword(99); }, "No lines affected"}});
}

}  // namespace
}  // namespace database
