/*
 * Takes a database from its stored version to the newest one. If there is no usable schema the
 * tables are created first, then the upgrade steps later than the stored version run in order, and
 * lastly the layout is completed. Each of these changes goes through one wrapper that gives it a
 * transaction, logs its failure and turns it into a CVersionException. Compacting comes after
 * them, outside any transaction, and a database error there does not stop the start.
 */
#include "server/database/common/versioning/VersionUpgrade.h"

#include <algorithm>
#include <functional>

#include "server/database/DatabaseException.h"
#include "server/database/ITableCreationScriptProvider.h"
#include "server/database/Transaction.h"
#include "server/database/common/DatabaseTables.h"
#include "server/database/common/Query.h"
#include "server/database/common/versioning/StoredVersion.h"
#include "server/database/common/versioning/UpgradeSteps.h"
#include "server/database/common/versioning/VersionException.h"
#include "server/database/entities/Enums.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::common::versioning {
namespace {

using namespace tables;
using shared::concat;
using shared::versioning::CVersion;

// The commit is reached only if the change returns. When it throws, the transaction object is
// destroyed uncommitted before the handler runs. The cause goes to the log alone, and the caller
// gets the general text in `failure`.
void runWholeOrNotAtAll(IDatabaseRequester& engine, const std::function<void()>& change,
                        const std::string& logOnFailure, const std::string& failure) {
  try {
    CTransaction transaction(engine);
    change();
    transaction.commit();
  } catch (const std::exception& exception) {
    VIRELO_LOG(fatal) << logOnFailure << exception.what();
    VIRELO_LOG(fatal) << "Rollback transaction";
    throw CVersionException(failure);
  }
}

bool hasAllTables(IDatabaseRequester& engine) {
  const auto all = engine.getTableCreationScriptProvider()->getTables();
  return std::all_of(all.begin(), all.end(), [&engine](const auto& table) { return engine.checkTableExists(table); });
}

void refuseToDropUserData(IDatabaseRequester& engine) {
  // One row is enough to refuse. The plugin table is not in the list, as a database just created
  // already has a row there.
  for (const auto& table : std::initializer_list<CDatabaseTable>{kDevice, kAcquisition, kRule, kPage, kRecipient}) {
    if (engine.checkTableExists(table) && !engine.query(CQuery().selectAll().from(table).limit(1)).empty())
      throw CVersionException(
          concat("The version or a table is missing, but the table ", table.getName(), " holds data"));
  }
}

std::string nameInMessages(const CDatabaseTable& table) {
  return std::string(table.getName()) + (table.getName() == kRecipientField.getName() ? "s" : "");
}

void createDatabase(IDatabaseRequester& engine) {
  // Must precede the first drop. Its exception is caught by runWholeOrNotAtAll like any other, so
  // the name of the table appears in the log.
  refuseToDropUserData(engine);
  const auto scripts = engine.getTableCreationScriptProvider();
  // All tables are dropped before any is created, since one left behind would be kept in its old
  // shape by createTableIfNotExists.
  for (const auto& table : scripts->getTables()) {
    if (!engine.dropTableIfExists(table)) {
      throw CVersionException("Failed to delete " +
                              (table.getName() == kRule.getName() ? "rule" : nameInMessages(table)) + " table");
    }
  }
  for (const auto& table : scripts->getTables()) {
    if (!engine.createTableIfNotExists(table, scripts->getTable(table)))
      throw CVersionException("Failed to create " + nameInMessages(table) + " table");
  }
  for (const auto& script : scripts->getTableIndexes())
    engine.createIndex(kAcquisition, script);
  engine.queryStatement(CQuery()
                            .insertInto(kPlugin, kPlugin.displayName, kPlugin.type, kPlugin.autoStart, kPlugin.category)
                            .values("System", "System", true, entities::EPluginCategory::kSystem));
}

void runStep(IDatabaseRequester& engine, const CVersion& from, const UpgradeStep& step) {
  const auto versions = concat("(", from, " -> ", step.version, ")");
  VIRELO_LOG(information) << "Upgrading database " << versions << "...";
  // The new version is stored in the same transaction as the change, so the two cannot come apart:
  // a step is never repeated after success nor skipped after failure.
  const auto change = [&] {
    step.apply(engine);
    setDatabaseVersion(engine, step.version);
  };
  runWholeOrNotAtAll(engine, change, "Failed to upgrade database " + versions + " : ", "Failed to update database");
}

/// The upgrade is stored by now, so a disk too small for the copy that this makes is no reason not to start.
void compact(IDatabaseRequester& engine) {
  try {
    // SQLite and PostgreSQL both refuse VACUUM inside a transaction, so this call must stay out of
    // runWholeOrNotAtAll.
    engine.vacuum();
  } catch (const CDatabaseException& exception) {
    VIRELO_LOG(warning) << "Fail to compact the database : " << exception.what();
  }
}

}  // namespace

void checkForUpgrade(IDatabaseRequester& engine, const CVersion& storedVersion) {
  const auto& steps = upgradeSteps();
  CVersion previous(1, 0, 0);
  // Below 1.0.0, which includes the 0.0.0 of a missing version, the tables are always created.
  // From there up to the first step they are created only if one is missing, so a whole 1.5.0 goes
  // straight to the steps. createDatabase stores no version and storedVersion stays as it was, so
  // all steps also run on the new tables and must tolerate them.
  if (storedVersion < previous || (storedVersion < steps.front().version && !hasAllTables(engine))) {
    runWholeOrNotAtAll(
        engine, [&engine] { createDatabase(engine); }, "Failed to upgrade database : ", "Failed to create database");
  }
  // With 4.1.0 stored, the steps up to 4.1.0 only move `previous` along, and the first to run is
  // logged as 4.1.0 -> 4.2.0. After the loop `previous` is the newest version known here.
  for (const auto& step : steps) {
    if (storedVersion < step.version)
      runStep(engine, previous, step);
    previous = step.version;
  }
  // True also when no step had to run, so the layout is completed at each start unless the
  // database is newer than the server.
  if (!(previous < storedVersion)) {
    runWholeOrNotAtAll(
        engine, [&engine] { engine.completeLayout(); }, "Failed to upgrade database : ", "Failed to update database");
  } else {
    VIRELO_LOG(warning) << "The database is of version " << storedVersion << ", later than this server's " << previous
                        << " : it is used as it is";
  }
  // The steps after 4.2.0 free no space worth rewriting the whole file for.
  if (storedVersion < CVersion(4, 2, 0))
    compact(engine);
}

}  // namespace database::common::versioning
