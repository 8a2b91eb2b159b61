/*
 * Holds the changes that lead an old schema to the newest one, each a function paired with the
 * version it produces in the list at the end. checkForUpgrade walks that list in order and applies
 * the entries later than the stored version, so a step may rely on what the steps before it left.
 * Simple steps add columns or rewrite rows with one statement. The larger ones read old data into
 * memory, convert it there and write it back.
 */
#include "server/database/common/versioning/UpgradeSteps.h"

#include <optional>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "server/database/ITableCreationScriptProvider.h"
#include "server/database/common/DatabaseTables.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "server/database/common/versioning/StoredVersion.h"
#include "server/database/common/versioning/VersionException.h"
#include "server/database/entities/Enums.h"
#include "shared/DataContainer.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::common::versioning {
namespace {

using namespace tables;
using entities::EAcquisitionSummaryType;
using shared::CDataContainer;

void addDeviceConfigurationAndBlacklists(IDatabaseRequester& engine) {
  engine.addTableColumn(kDevice, "configuration TEXT");
  // The default gives the devices already stored a value too, so none is left with NULL.
  engine.addTableColumn(kDevice, "blacklist INTEGER DEFAULT 0");
  engine.addTableColumn(kKeyword, "blacklist INTEGER DEFAULT 0");
}

void dropPluginRelease(IDatabaseRequester& engine) {
  // The old table must go first, since creating it only if it does not exist would leave it in its
  // old shape. The events logged so far go with it.
  engine.dropTableIfExists(kPluginEventLogger);
  const auto script = engine.getTableCreationScriptProvider()->getTablePluginEventLoggerWithoutRelease();
  if (!engine.createTableIfNotExists(kPluginEventLogger, script))
    throw CVersionException("Fail to create table PluginEventLogger");
}

void renamePythonInterpreter(IDatabaseRequester& engine) {
  engine.queryStatement(
      CQuery().update(kRule).set(kRule.interpreter, "vPython27").where(kRule.interpreter, "=", "Python"));
}

void addDeviceType(IDatabaseRequester& engine) {
  engine.addTableColumn(kDevice, "type TEXT");
  // The new column is NULL in the rows already there, so each device, for want of a condition,
  // takes its model as its type.
  engine.queryStatement(CQuery().update(kDevice).set(kDevice.type, kDevice.model));
}

void renameRssi(IDatabaseRequester& engine) {
  constexpr auto kName = "signalPower";
  engine.queryStatement(CQuery()
                            .update(kKeyword)
                            .set(kKeyword.name, kName, kKeyword.friendlyName, kName, kKeyword.capacityName, kName)
                            .where(kKeyword.name, "=", "rssi"));
}

void addLastAcquisition(IDatabaseRequester& engine) {
  engine.addTableColumn(kKeyword, "lastAcquisitionValue TEXT");
  engine.addTableColumn(kKeyword, "lastAcquisitionDate TEXT");
  // A subquery tied to the keyword being updated: sorted by falling date and cut to one row, it
  // gives the newest acquisition. With "3" at 08:00 and "5" at 09:00 the keyword gets 09:00 and
  // "5". A keyword without acquisitions gets NULL in both columns.
  const auto newest = [](const CDatabaseColumn& column) {
    return CQuery()
        .select(column)
        .from(kAcquisition)
        .where(kAcquisition.keywordId, "=", kKeyword.id)
        .orderBy(kAcquisition.date, CQuery::kDesc)
        .limit(1);
  };
  engine.queryStatement(CQuery().update(kKeyword).set(kKeyword.lastAcquisitionDate, newest(kAcquisition.date),
                                                      kKeyword.lastAcquisitionValue, newest(kAcquisition.value)));
}

// Any other text, such as "0" or "yes", counts as false.
bool isTrue(const std::string& text) {
  return text == "1" || shared::equalsIgnoringCase(text, "true");
}

/// Without the whole place the server is better off with its default one than with none at every start.
std::optional<CDataContainer> convertOldLocation(const CDataContainer& old) {
  CDataContainer location;
  location.set("status", "userDefined");
  for (const auto* key : {"latitude", "longitude", "altitude"}) {
    // One missing coordinate gives up the whole location, because the part already copied is of no
    // use alone.
    if (!old.exists(key)) {
      VIRELO_LOG(warning) << "The old location lacks " << key << ", so it is left unset";
      return std::nullopt;
    }
    location.set(key, old.get<std::string>(key));
  }
  // The time zone, unlike the coordinates, has a fallback, so its absence does not cost the
  // location.
  location.set("timezone", old.getWithDefault<std::string>("timezone", "Europe/Paris"));
  return location;
}

// A setting that the old table lacks is left out of the result instead of being given a value
// here. The same holds for the web client's settings below.
CDataContainer readOldServerSettings(IDatabaseRequester& engine) {
  CDataContainer settings;
  if (const auto text = readOldConfigurationValue(engine, "install", "firstStart"))
    settings.set("firstStart", isTrue(*text));
  if (const auto text = readOldConfigurationValue(engine, "system", "location")) {
    // The stored text is itself a JSON document, so it is parsed before it is converted.
    if (const auto location = convertOldLocation(CDataContainer(*text)))
      settings.set("location", *location);
  }
  if (const auto text = readOldConfigurationValue(engine, "system", "basicAuthentication"))
    settings.set("basicAuthentication", CDataContainer(*text));
  return settings;
}

CDataContainer readOldWebClientSettings(IDatabaseRequester& engine) {
  CDataContainer settings;
  if (const auto text = readOldConfigurationValue(engine, "system", "language"))
    settings.set("language", *text);
  if (const auto text = readOldConfigurationValue(engine, "system", "advancedParameters"))
    settings.set("advancedParametersActive", isTrue(*text));
  if (const auto text = readOldConfigurationValue(engine, "system", "dateFormatString"))
    settings.set("dateFormatString", *text);
  if (const auto text = readOldConfigurationValue(engine, "system", "refreshPage"))
    settings.set("refreshPage", isTrue(*text));
  return settings;
}

void gatherSettingsIntoSections(IDatabaseRequester& engine) {
  // A table just made by createDatabase has the current layout already, and must not be dropped
  // here.
  if (!hasOldConfigurationLayout(engine))
    return;
  // Both sections are read into memory before the drop, which takes all old rows with it. That
  // includes the version's row, which setDatabaseVersion writes anew, in the new layout, once this
  // step returns.
  const auto server = readOldServerSettings(engine);
  const auto webClient = readOldWebClientSettings(engine);
  if (!engine.dropTableIfExists(kConfiguration))
    throw CVersionException("Fail to drop Configuration table");
  engine.createTableIfNotExists(kConfiguration, engine.getTableCreationScriptProvider()->getTable(kConfiguration));
  insertConfigurationSection(engine, "server", server.serialize());
  insertConfigurationSection(engine, "external.webClient", webClient.serialize());
}

std::string durationTextToSeconds(const std::string& text) {
  try {
    // Goes through microseconds to keep fractions: "00:01:30.5" is 90500000 microseconds, which
    // gives "90.500000".
    return std::to_string(static_cast<double>(boost::posix_time::duration_from_string(text).total_microseconds()) /
                          1e6);
  } catch (const std::exception&) {
    // A text that is no duration becomes zero, so that one odd value does not stop the whole
    // upgrade.
    return "0.0";
  }
}

void convertDurationHistory(IDatabaseRequester& engine, int keywordId) {
  // The dates stay texts, so that every row is found again, however its date is written.
  adapters::CMultipleValueAdapter<std::string, std::string> history;
  engine.queryEntities(&history, CQuery()
                                     .select(kAcquisition.date, kAcquisition.value)
                                     .from(kAcquisition)
                                     .where(kAcquisition.keywordId, "=", keywordId));
  // The history is held in memory as a whole, so the table is not being read while its rows
  // change. Each row is then updated by a statement of its own, found by its date and keyword.
  for (const auto& row : history.takeResults()) {
    engine.queryStatement(CQuery()
                              .update(kAcquisition)
                              .set(kAcquisition.value, durationTextToSeconds(row.get<1>()))
                              .where(kAcquisition.date, "=", row.get<0>())
                              .andWhere(kAcquisition.keywordId, "=", keywordId));
  }
  // The summaries hold numbers of hours, not texts, so one multiplication converts them all: 1.5
  // becomes 5400.
  engine.queryStatement(CQuery()
                            .update(kAcquisitionSummary)
                            .appendText("SET  avgValue=avgValue*3600, minValue=minValue*3600, maxValue=maxValue*3600")
                            .where(kAcquisitionSummary.keywordId, "=", keywordId));
}

void countDurationsInSeconds(IDatabaseRequester& engine) {
  adapters::CMultipleValueAdapter<int, bool, std::string> keywords;
  const auto& lastValue = kKeyword.lastAcquisitionValue;
  // Whether the last value is NULL is asked as a column of its own. A keyword that has no value
  // then keeps its NULL instead of being given "0.0".
  engine.queryEntities(&keywords, CQuery()
                                      .select(kKeyword.id, CQuery::CFunction(lastValue, " IS NOT NULL"), lastValue)
                                      .from(kKeyword)
                                      .where(kKeyword.capacityName, "=", "duration"));
  for (const auto& keyword : keywords.takeResults()) {
    const int id = keyword.get<0>();
    VIRELO_LOG(debug) << "  Convert duration keyword #" << id << " into double...";
    CQuery::Assignments changes{{kKeyword.units, "data.units.second"}};
    if (const bool hasLastValue = keyword.get<1>(); hasLastValue)
      changes.emplace_back(lastValue, durationTextToSeconds(keyword.get<2>()));
    engine.queryStatement(CQuery().update(kKeyword).set(changes).where(kKeyword.id, "=", id));
    convertDurationHistory(engine, id);
  }
}

/// A period starts at the first characters of its source rows' dates, followed by `restOfDate`.
void summarise(IDatabaseRequester& engine, const EAcquisitionSummaryType& type,
               const EAcquisitionSummaryType& sourceType, const std::string& restOfDate) {
  // The length of a date such as 20240315T000000. For months `restOfDate` has 9 characters, which
  // leaves a prefix of 6: 202403 and 01T000000 make 20240301T000000. For years it has 11, which
  // leaves the 4 of the year.
  constexpr int kDateLength = 15;
  constexpr CDatabaseColumn kStart("isodate");
  const auto& table = kAcquisitionSummary;
  // Taken from the engine, since the substring function depends on the database system.
  const auto query = engine.newQuery();
  const auto prefix = query->substr(table.date, 0, kDateLength - static_cast<int>(restOfDate.size()));
  // Grouping by keyword and built start gives one row for each keyword and period. The average is
  // that of the source rows' averages, each weighing the same: the column that counts values only
  // comes with 5.0.0.
  query->insertInto(table, table.type, table.date, table.keywordId, table.avgValue, table.minValue, table.maxValue)
      .select(type, CQuery::as(CQuery::concatenate(prefix, restOfDate), kStart.getName()), table.keywordId,
              CQuery::average(table.avgValue), CQuery::min(table.minValue), CQuery::max(table.maxValue))
      .from(table)
      .where(table.type, "=", sourceType)
      .groupBy(table.keywordId, kStart);
  engine.queryStatement(*query);
}

void recomputeMonthsAndYears(IDatabaseRequester& engine) {
  // The old rows go first, or the new ones would stand beside them.
  engine.queryStatement(CQuery()
                            .deleteFrom(kAcquisitionSummary)
                            .where(kAcquisitionSummary.type, "=", EAcquisitionSummaryType::kMonth)
                            .orWhere(kAcquisitionSummary.type, "=", EAcquisitionSummaryType::kYear));
  // Months come before years, because the years are computed from the months just written.
  summarise(engine, EAcquisitionSummaryType::kMonth, EAcquisitionSummaryType::kDay, "01T000000");
  summarise(engine, EAcquisitionSummaryType::kYear, EAcquisitionSummaryType::kMonth, "0101T000000");
}

void addSummaryCount(IDatabaseRequester& engine) {
  // The rows already stored need a value in a NOT NULL column, and the default makes each count as
  // one.
  engine.addTableColumn(kAcquisitionSummary, "count INTEGER NOT NULL default 1");
}

void addHistoryDepth(IDatabaseRequester& engine) {
  engine.addTableColumn(kKeyword, "historyDepth TEXT NOT NULL default 'Default'");
}

}  // namespace

const std::vector<UpgradeStep>& upgradeSteps() {
  // Built once, at the first call, so the returned reference stays valid. The last entry also sets
  // the newest version that the server knows, so appending a step is enough to have it run.
  static const std::vector<UpgradeStep> steps{
      {{2, 0, 0}, addDeviceConfigurationAndBlacklists},
      {{3, 0, 0}, dropPluginRelease},
      {{3, 0, 1}, renamePythonInterpreter},
      {{4, 0, 0}, addDeviceType},
      {{4, 0, 1}, renameRssi},
      {{4, 1, 0}, addLastAcquisition},
      {{4, 2, 0}, gatherSettingsIntoSections},
      {{4, 3, 0}, countDurationsInSeconds},
      {{4, 4, 0}, recomputeMonthsAndYears},
      {{5, 0, 0}, addSummaryCount},
      {{5, 1, 0}, addHistoryDepth},
  };
  return steps;
}

}  // namespace database::common::versioning
