#include "server/database/sqlite/SQLiteRequester.h"

#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread_only.hpp>

#include "server/database/common/TableCreationScriptProvider.h"
#include "server/database/common/adapters/IResultAdapter.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "server/database/sqlite/SQLiteQuery.h"
#include "server/database/sqlite/SQLiteResultHandler.h"
#include "shared/DataContainer.h"
#include "shared/Log.h"

namespace database::sqlite {
namespace {

using common::CQuery;

constexpr int kStatementAttempts = 3;
constexpr int kBackupAttempts = 4;
constexpr auto kBackupFileName = "virelo.db3";
constexpr auto kBackupSucceeded = "database.backup.success";
constexpr auto kBackupFailed = "database.backup.fail";

bool isLocked(int result) {
  return result == SQLITE_BUSY || result == SQLITE_LOCKED;
}

/// SQLite has waited for the file already when it answers that it is busy: another attempt would only wait again.
bool isWorthAnotherAttempt(int result) {
  return result == SQLITE_LOCKED;
}

}  // namespace

CSQLiteRequester::CSQLiteRequester(std::string databaseFile, const SQLiteWaits& waits)
    : m_databaseFile(std::move(databaseFile)), m_waits(waits) {}

CSQLiteRequester::~CSQLiteRequester() = default;

void CSQLiteRequester::initialize() {
  VIRELO_LOG(information) << "Initialize SQLite database";
  try {
    if (!boost::filesystem::exists(m_databaseFile)) {
      VIRELO_LOG(information) << "Database file is not found : " << m_databaseFile;
      VIRELO_LOG(information) << "Virelo will create a blank one";
    }
    const std::lock_guard turn(m_lock);
    m_connection = std::make_unique<CSQLiteConnection>(m_databaseFile);
    sqlite3_busy_timeout(m_connection->handle(), static_cast<int>(m_waits.busy.count()));
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to load SQLite database : \n" << exception.what();
    throw;
  }
}

void CSQLiteRequester::finalize() {
  const std::lock_guard turn(m_lock);
  m_connection.reset();
}

shared::CDataContainer CSQLiteRequester::getInformation() {
  shared::CDataContainer information;
  information.set("type", "SQLite");
  information.set("version", sqlite3_libversion());
  information.set("size", backupNeededSpace());
  return information;
}

boost::shared_ptr<CQuery> CSQLiteRequester::newQuery() const {
  return boost::make_shared<CSQLiteQuery>();
}

int CSQLiteRequester::queryInsert(const CQuery& query) {
  sqlite3_int64 id = 0;
  if (executeThen(query, [&] { id = sqlite3_last_insert_rowid(m_connection->handle()); }) == 0)
    throw shared::exception::CEmptyResult("No lines affected");
  return static_cast<int>(id);
}

bool CSQLiteRequester::checkTableExists(const common::CDatabaseTable& table) {
  using common::CDatabaseColumn;
  return queryCount(CQuery()
                        .selectCount()
                        .from(common::CDatabaseTable("sqlite_master"))
                        .where(CDatabaseColumn("type"), "=", "table")
                        .andWhere(CDatabaseColumn("name"), "=", common::CSqlExpression::ownText(table.getName()))) == 1;
}

void CSQLiteRequester::vacuum() {
  if (transactionIsAlreadyCreated() || !m_lock.tryLockFor(m_waits.vacuum)) {
    VIRELO_LOG(warning) << "Fail to execute vacuum, one transaction is still active";
    return;
  }
  const std::lock_guard turn(m_lock, std::adopt_lock);
  execute(CQuery().vacuum());
}

boost::shared_ptr<ITableCreationScriptProvider> CSQLiteRequester::getTableCreationScriptProvider() const {
  common::CTableCreationScriptProvider::Dialect dialect;
  dialect.automaticId = "INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT";
  dialect.real = "REAL";
  dialect.pluginRelease = "INTEGER";
  dialect.historyTableOptions = "WITHOUT ROWID";
  dialect.indexes = {"CREATE INDEX acqKeywordIdIndex ON Acquisition(keywordId)",
                     "create index if not exists acqKeywordIdDateIndex on Acquisition(keywordId,date)"};
  return boost::make_shared<common::CTableCreationScriptProvider>(std::move(dialect));
}

void CSQLiteRequester::transactionBegin() {
  if (transactionIsAlreadyCreated())
    return;
  // Waiting for another process's write lock in the middle of a transaction could keep that process from finishing.
  executeThen(CQuery::customQuery("BEGIN IMMEDIATE"), [this] {
    m_lock.lock();
    m_isTransactionOpen = true;
  });
}

void CSQLiteRequester::transactionCommit() {
  if (!transactionIsAlreadyCreated())
    return;
  try {
    execute(CQuery::customQuery("COMMIT"));
  } catch (...) {
    transactionRollback();
    throw;
  }
  m_isTransactionOpen = false;
  m_lock.unlock();
}

void CSQLiteRequester::transactionRollback() {
  if (!transactionIsAlreadyCreated())
    return;
  const std::lock_guard turn(m_lock, std::adopt_lock);
  m_isTransactionOpen = false;
  if (m_connection && m_connection->isInTransaction())
    execute(CQuery::customQuery("ROLLBACK"));
}

bool CSQLiteRequester::transactionIsAlreadyCreated() {
  return m_lock.isHeldByCaller() && m_isTransactionOpen;
}

std::uint64_t CSQLiteRequester::backupNeededSpace() const {
  return boost::filesystem::file_size(m_databaseFile);
}

void CSQLiteRequester::backupData(const std::string& backupFolder, const ProgressFunc& reportProgress) {
  const auto target = boost::filesystem::path(backupFolder) / kBackupFileName;
  if (boost::filesystem::exists(target) && boost::filesystem::equivalent(target, m_databaseFile))
    throw CDatabaseException("The backup would overwrite the database itself");

  int result = SQLITE_OK;
  for (int attempt = 1; attempt <= kBackupAttempts; ++attempt) {
    boost::filesystem::remove(target);
    result = copyTo(target.string(), reportProgress);
    if (result == SQLITE_DONE)
      return;
    if (isLocked(result) && attempt < kBackupAttempts) {
      VIRELO_LOG(warning) << "Database/table is locked. Waiting for 10 seconds and retry";
      boost::this_thread::sleep_for(boost::chrono::milliseconds(m_waits.backupRetry.count()));
    }
  }
  boost::filesystem::remove(target);
  if (reportProgress)
    reportProgress(0, 100, kBackupFailed, sqlite3_errstr(result));
  throw shared::exception::CException(sqlite3_errstr(result));
}

int CSQLiteRequester::copyTo(const std::string& file, const ProgressFunc& reportProgress) {
  std::unique_ptr<CSQLiteConnection> target;
  try {
    target = std::make_unique<CSQLiteConnection>(file);
  } catch (const CDatabaseException&) {
    return SQLITE_CANTOPEN;
  }

  std::unique_lock turn(m_lock);
  auto* backup = sqlite3_backup_init(target->handle(), "main", usableConnection().handle(), "main");
  if (!backup)
    return sqlite3_errcode(target->handle());
  const int result = sqlite3_backup_step(backup, -1);
  const int remaining = sqlite3_backup_remaining(backup);
  const int total = sqlite3_backup_pagecount(backup);
  sqlite3_backup_finish(backup);
  turn.unlock();

  const bool isDone = result == SQLITE_DONE;
  if (reportProgress)
    reportProgress(remaining, total, isDone ? kBackupSucceeded : kBackupFailed, isDone ? "" : sqlite3_errstr(result));
  return result;
}

bool CSQLiteRequester::select(common::adapters::IResultAdapter& adapter, const CQuery& query) {
  const auto sql = query.statement();
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1)
      std::this_thread::sleep_for(m_waits.statementRetry);

    const std::lock_guard turn(m_lock);
    CSQLiteConnection::CRun run(usableConnection(), sql);
    const int result = run.start();
    if (result == SQLITE_ROW || result == SQLITE_DONE) {
      CSQLiteResultHandler rows(run.statement(), result);
      return adapter.adapt(rows);
    }
    if (!isWorthAnotherAttempt(result) || attempt == kStatementAttempts)
      CSQLiteResultHandler::throwSelectFailure(m_connection->errorMessage());
  }
}

int CSQLiteRequester::execute(const CQuery& query) {
  return executeThen(query, [] {});
}

int CSQLiteRequester::executeThen(const CQuery& query, const std::function<void()>& inTheSameTurn) {
  const auto sql = query.statement();
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      VIRELO_LOG(debug) << "Query execution retry !!";
      std::this_thread::sleep_for(m_waits.statementRetry);
    }

    const std::lock_guard turn(m_lock);
    auto& connection = usableConnection();
    const int changesBefore = sqlite3_total_changes(connection.handle());
    CSQLiteConnection::CRun run(connection, sql);
    int result = run.start();
    while (result == SQLITE_ROW)
      result = sqlite3_step(run.statement());
    if (result == SQLITE_DONE) {
      inTheSameTurn();
      // After a statement that is no insert, update or delete, sqlite3_changes still tells of the last one that was.
      return sqlite3_total_changes(connection.handle()) == changesBefore ? 0 : sqlite3_changes(connection.handle());
    }

    const auto message = connection.errorMessage();
    VIRELO_LOG(error) << "Query failed : \nQuery: " << sql.forLog() << "\nError : " << message;
    if (!isWorthAnotherAttempt(result) || attempt == kStatementAttempts) {
      throw CDatabaseException(message, result == SQLITE_CONSTRAINT ? CDatabaseException::kConstraintViolation
                                                                    : CDatabaseException::kStatementFailed);
    }
  }
}

CSQLiteConnection& CSQLiteRequester::usableConnection() {
  if (!m_connection)
    throw CDatabaseException(kNotOpen);
  // SQLite ends a transaction by itself on a full disk. What follows in it must not be stored piece by piece.
  if (m_isTransactionOpen && !m_connection->isInTransaction())
    throw CDatabaseException(kTransactionLost);
  return *m_connection;
}

}  // namespace database::sqlite
