/*
 * Reads and writes the schema version in the configuration table, in either of the two layouts
 * that this table has had. The layout is found by looking for a column that only the old one has,
 * and it decides which row holds the version and how that row is written. The upgrade steps use
 * the same functions to fetch old settings and to store the new sections. Apart from
 * getDatabaseVersion, which checks for the table itself, the functions need it to exist.
 */
#include "server/database/common/versioning/StoredVersion.h"

#include "server/database/common/DatabaseTables.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/ValueAdapters.h"
#include "shared/Text.h"
#include "shared/currentTime/Provider.h"

namespace database::common::versioning {
namespace {

using shared::versioning::CVersion;
using tables::kConfiguration;

constexpr CDatabaseColumn kOldNameColumn("name");
constexpr auto kOldVersionSection = "Database";
constexpr auto kOldVersionName = "Version";
constexpr auto kVersionSection = "databaseVersion";

// Looks at the names of the result's columns and never at a row, so an empty result is enough for
// it.
struct COldLayoutDetector : adapters::IResultAdapter {
  bool adapt(IResultHandler& rows) override {
    for (int column = 0; column < rows.getColumnCount(); ++column)
      isOld = isOld || shared::equalsIgnoringCase(rows.getColumnName(column), kOldNameColumn.getName());
    return true;
  }

  bool isOld = false;
};

// The query is returned open, so that a caller can narrow it with a further condition, as
// readOldConfigurationValue does.
CQuery selectSection(const std::string& section) {
  return CQuery().select(kConfiguration.value).from(kConfiguration).where(kConfiguration.section, "=", section);
}

std::optional<std::string> firstText(IDatabaseRequester& engine, const CQuery& query) {
  adapters::CSingleValueAdapter<std::string> adapter;
  engine.queryEntities(&adapter, query);
  const auto texts = adapter.takeResults();
  return texts.empty() ? std::nullopt : std::optional(texts.front());
}

}  // namespace

CVersion getDatabaseVersion(IDatabaseRequester& engine) {
  // This test comes first because finding the layout already queries the table.
  if (!engine.checkTableExists(kConfiguration))
    return {};
  const auto text = hasOldConfigurationLayout(engine)
                        ? readOldConfigurationValue(engine, kOldVersionSection, kOldVersionName)
                        : firstText(engine, selectSection(kVersionSection));
  return text ? CVersion(*text) : CVersion();
}

void setDatabaseVersion(IDatabaseRequester& engine, const CVersion& version) {
  // The layout is looked up at each call and not remembered: the step to 4.2.0 replaces the table
  // between the reading of the old version and the storing of the new one.
  if (!hasOldConfigurationLayout(engine))
    return insertConfigurationSection(engine, kVersionSection, version.toString());
  engine.queryStatement(CQuery()
                            .update(kConfiguration)
                            .set(kConfiguration.value, version.toString())
                            .where(kConfiguration.section, "=", kOldVersionSection)
                            .andWhere(kOldNameColumn, "=", kOldVersionName));
}

bool hasOldConfigurationLayout(IDatabaseRequester& engine) {
  COldLayoutDetector detector;
  // A limit of 0 brings the column names without any row.
  engine.queryEntities(&detector, CQuery().selectAll().from(kConfiguration).limit(0));
  return detector.isOld;
}

std::optional<std::string> readOldConfigurationValue(IDatabaseRequester& engine, const std::string& section,
                                                     const std::string& name) {
  return firstText(engine, selectSection(section).andWhere(kOldNameColumn, "=", name));
}

void insertConfigurationSection(IDatabaseRequester& engine, const std::string& section, const std::string& value) {
  const auto& table = kConfiguration;
  // The query comes from the engine because the statement that inserts or replaces differs between
  // database systems.
  engine.queryStatement(engine.newQuery()
                            ->insertOrReplaceInto(table, table.section, table.value, table.lastModificationDate)
                            .values(section, value, shared::currentTime::Provider().now()));
}

}  // namespace database::common::versioning
