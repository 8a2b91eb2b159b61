#include "server/database/common/DataProvider.h"

#include <utility>

#include "server/database/DatabaseException.h"
#include "server/database/IDatabaseRequester.h"
#include "server/database/ITableCreationScriptProvider.h"
#include "server/database/common/DatabaseTables.h"
#include "server/database/common/RowCache.h"
#include "server/database/common/TimerTasks.h"
#include "server/database/common/requesters/Requesters.h"
#include "server/database/common/versioning/StoredVersion.h"
#include "server/database/common/versioning/VersionException.h"
#include "server/database/common/versioning/VersionUpgrade.h"
#include "shared/Log.h"

namespace database::common {

CDataProvider::CDataProvider(boost::shared_ptr<IDatabaseRequester> engine, int acquisitionLifetimeInDays,
                             boost::shared_ptr<CSpaceFloor> spaceFloor)
    : m_engine(std::move(engine)),
      m_acquisitionLifetimeInDays(acquisitionLifetimeInDays),
      m_spaceFloor(std::move(spaceFloor)) {}

CDataProvider::~CDataProvider() {
  stopTimerTasks();
  unload();
}

bool CDataProvider::load() {
  VIRELO_LOG(information) << "Load database";
  m_loadFailure.clear();
  try {
    m_engine->initialize();
    upgradeSchema();
    createMissingIndexes();
    createRequesters();
    VIRELO_LOG(information) << "Load database with success";
    m_timerTasks = std::make_unique<CTimerTasks>(m_acquisitions, m_keywords, m_acquisitionLifetimeInDays,
                                                 [this](Summaries closed) {
                                                   SummariesClosed handler;
                                                   {
                                                     const std::lock_guard lock(m_summariesMutex);
                                                     handler = m_summariesClosed;
                                                   }
                                                   if (handler)
                                                     handler(std::move(closed));
                                                 });
    return true;
  } catch (const versioning::CVersionException& exception) {
    m_loadFailure = exception.what();
    VIRELO_LOG(error) << "Fail to load database (upgrade error) : \n" << m_loadFailure;
  } catch (const CDatabaseException& exception) {
    m_loadFailure = exception.what();
    VIRELO_LOG(error) << "Database exception while loading database\n" << m_loadFailure;
  } catch (const std::exception& exception) {
    m_loadFailure = shared::exception::describe(exception);
    VIRELO_LOG(error) << "Exception while loading database\n" << m_loadFailure;
  } catch (...) {
    m_loadFailure = "unknown exception";
    VIRELO_LOG(error) << "Unknown exception while loading database";
  }
  return false;
}

void CDataProvider::unload() {
  m_engine->finalize();
}

void CDataProvider::onSummariesClosed(SummariesClosed closed) {
  const std::lock_guard lock(m_summariesMutex);
  m_summariesClosed = std::move(closed);
}

void CDataProvider::stopTimerTasks() {
  m_timerTasks.reset();
}

void CDataProvider::stopLongWork() {
  m_engine->stopLongWork();
  stopTimerTasks();
}

boost::shared_ptr<ITransactionalProvider> CDataProvider::getTransactionalProvider() const {
  if (m_engine->transactionSupport() && !m_engine->transactionIsAlreadyCreated())
    return m_engine;
  return {};
}

void CDataProvider::upgradeSchema() {
  VIRELO_LOG(information) << "Check for database update...";
  shared::versioning::CVersion storedVersion;
  try {
    storedVersion = versioning::getDatabaseVersion(*m_engine);
  } catch (const std::exception& exception) {
    VIRELO_LOG(debug) << "Fail to get version of database : " << shared::exception::describe(exception);
    throw;
  }
  versioning::checkForUpgrade(*m_engine, storedVersion);
}

// A device's keywords are looked up by name for each value and each declaration, devices are found by their keywords'
// capacity or type, a plugin's events are read by its name and version newest first, and a keyword's summaries are
// read by keyword, where the summaries' key starts with their type and date. These indexes change no table, so the
// schema keeps its version, every version reads the database, and one that lacks them gets them here. The summaries'
// index names their columns of today, which a newer schema, left as it is, may have changed: it reads them as well
// without.
void CDataProvider::createMissingIndexes() {
  for (const auto* script :
       {"CREATE INDEX IF NOT EXISTS keywordDeviceIdNameIndex ON Keyword(deviceId, name)",
        "CREATE INDEX IF NOT EXISTS keywordDeviceIdFriendlyNameIndex ON Keyword(deviceId, friendlyName)",
        "CREATE INDEX IF NOT EXISTS keywordCapacityIndex ON Keyword(capacityName, accessMode, deviceId)",
        "CREATE INDEX IF NOT EXISTS keywordTypeIndex ON Keyword(type, accessMode, deviceId)"})
    m_engine->createIndex(tables::kKeyword, script);
  m_engine->createIndex(tables::kPluginEventLogger,
                        "CREATE INDEX IF NOT EXISTS pluginEventLoggerPluginIndex "
                        "ON PluginEventLogger(pluginName, pluginVersion, eventDate, id)");
  // The journal of the merges under way is read by this version alone, and an older one leaves it be.
  m_engine->createTableIfNotExists(
      tables::kMoveUnderWay,
      "CREATE TABLE IF NOT EXISTS MoveUnderWay (fromKeywordId INTEGER NOT NULL PRIMARY KEY, "
      "toKeywordId INTEGER NOT NULL, position INTEGER NOT NULL, movedUpTo TEXT)");
  try {
    m_engine->createIndex(tables::kAcquisitionSummary, m_engine->getTableCreationScriptProvider()->getSummaryIndex());
  } catch (const CDatabaseException& exception) {
    VIRELO_LOG(warning) << "Fail to index the summaries by keyword : " << exception.what();
  }
}

void CDataProvider::createRequesters() {
  m_plugins = requesters::makePluginRequester(m_engine);
  m_configuration = requesters::makeConfigurationRequester(m_engine, m_spaceFloor);
  const auto cache = boost::make_shared<CRowCache>();
  m_devices = requesters::makeDeviceRequester(m_engine, cache);
  m_keywords = requesters::makeKeywordRequester(m_engine, cache);
  m_pages = requesters::makePageRequester(m_engine, m_spaceFloor);
  m_widgets = requesters::makeWidgetRequester(m_engine, m_spaceFloor);
  m_pluginEvents = requesters::makePluginEventLoggerRequester(m_engine, m_spaceFloor);
  m_events = requesters::makeEventLoggerRequester(m_engine, m_spaceFloor);
  m_acquisitions = requesters::makeAcquisitionRequester(m_engine, m_keywords, cache, m_spaceFloor);
  m_rules = requesters::makeRuleRequester(m_engine, m_spaceFloor);
  m_recipients = requesters::makeRecipientRequester(m_engine, m_spaceFloor);
}

}  // namespace database::common
