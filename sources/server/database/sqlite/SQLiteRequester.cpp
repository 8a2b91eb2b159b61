#include "server/database/sqlite/SQLiteRequester.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "server/database/common/SpaceFloor.h"
#include "server/database/common/TableCreationScriptProvider.h"
#include "server/database/common/adapters/IResultAdapter.h"
#include "server/database/sqlite/SQLiteConnection.h"
#include "server/database/sqlite/SQLiteQuery.h"
#include "server/database/sqlite/SQLiteResultHandler.h"
#include "server/database/sqlite/Writable.h"
#include "shared/DataContainer.h"
#include "shared/Log.h"
#include "shared/NamedThread.h"
#include "shared/Text.h"

namespace database::sqlite {
namespace {

using common::CQuery;

constexpr int kStatementAttempts = 3;
constexpr int kBackupAttempts = 4;
constexpr int kBackupPagesPerTurn = 256;
constexpr int kBackupTurnsPerFlush = 16;
constexpr int kIncrementalVacuum = 2;  // what PRAGMA auto_vacuum answers for INCREMENTAL
constexpr auto kBackupFileName = "virelo.db3";
constexpr auto kBackupSucceeded = "database.backup.success";
constexpr auto kBackupFailed = "database.backup.fail";

// With the write-ahead log (the WAL) a commit is one synchronous write, of the WAL, and readers go on beside the
// writer. FULL makes each commit durable on its own, so that what is announced survives a power cut. The WAL is copied
// into the file by a CCheckpointer, and cut back to its bound when it starts anew.
constexpr auto kJournalSettings = "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA journal_size_limit = ";

bool isLocked(int result) {
  return result == SQLITE_BUSY || result == SQLITE_LOCKED;
}

/// SQLite has waited for the file already when it answers that it is busy: another attempt would only wait again.
bool isWorthAnotherAttempt(int result) {
  return result == SQLITE_LOCKED;
}

std::size_t bytesWritten(const common::CSqlExpression& sql) {
  std::size_t bytes = 0;
  for (const auto& parameter : sql.parameters())
    bytes += parameter.isText ? parameter.text().size() : sizeof(parameter.integer);
  return bytes;
}

/// SQLite tells a full disk as a full database, or as an I/O error when it can't even map its shared memory.
std::string whyNotOpened(const std::string& folder, const std::string& failure) {
  constexpr std::uint64_t kRoomToOpen = 1 << 20;
  const bool mayBeRoom = failure == "database or disk is full" || failure.rfind("disk I/O error", 0) == 0;
  try {
    if (mayBeRoom && common::CSpaceFloor::ofFileSystem(folder)() < kRoomToOpen)
      return "no room on its disk (" + failure + ")";
  } catch (const CDatabaseException&) {
    // the failure says it better
  }
  return failure;
}

}  // namespace

CSQLiteRequester::CSQLiteRequester(std::string databaseFile, const SQLiteWaits& waits, std::size_t readConnections)
    : m_databaseFile(std::move(databaseFile)), m_waits(waits), m_readers(m_databaseFile, waits.busy, readConnections) {}

CSQLiteRequester::~CSQLiteRequester() = default;

// A file that can't be opened is left as it was, and nothing that the attempt made stays beside it.
void CSQLiteRequester::initialize() {
  VIRELO_LOG(information) << "Initialize SQLite database";
  const auto path = boost::filesystem::absolute(m_databaseFile);
  std::vector<boost::filesystem::path> made;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto file = path.string() + suffix; !boost::filesystem::exists(file))
      made.emplace_back(std::move(file));
  }
  if (!made.empty() && made.front() == path) {
    VIRELO_LOG(information) << "Database file is not found : " << m_databaseFile;
    VIRELO_LOG(information) << "Virelo will create a blank one";
  }
  try {
    open();
  } catch (const std::exception& exception) {
    const auto reason = whyNotOpened(path.parent_path().string(), exception.what());
    try {
      finalize();
    } catch (const std::exception& error) {
      VIRELO_LOG(warning) << "Fail to close the database : " << error.what();
    }
    for (const auto& file : made) {
      boost::system::error_code ignored;
      boost::filesystem::remove(file, ignored);
    }
    VIRELO_LOG(error) << "The database " << path.string() << " can't be opened : " << reason;
    throw CDatabaseException(shared::concat("The database ", path.string(), " can't be opened : ", reason));
  }
}

void CSQLiteRequester::open() {
  requireWritable(m_databaseFile);
  const CTurn turn(m_writer);
  m_writer.open(std::make_unique<CSQLiteConnection>(m_databaseFile));
  auto& writer = m_writer.connection();
  if (sqlite3_db_readonly(writer.handle(), "main") == 1)
    throw CDatabaseException(shared::concat("Database file ", m_databaseFile, " is open for reading only"));
  sqlite3_busy_timeout(writer.handle(), static_cast<int>(m_waits.busy.count()));
  // Only a file without pages takes this, a new one or an empty one; an older one keeps its free pages for new rows
  // until a full vacuum.
  if (queryCount(CQuery::customQuery("PRAGMA page_count")) == 0)
    execute(CQuery::customQuery("PRAGMA auto_vacuum = INCREMENTAL"));
  CCheckpointer::Settings wal;
  wal.watchPeriod = m_waits.walWatch;
  const auto settings = shared::concat(kJournalSettings, wal.walBytes);
  if (sqlite3_exec(writer.handle(), settings.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw CDatabaseException(writer.errorMessage());
  // The writer closes last: it leaves the WAL, cut to nothing, and the shared memory beside the file, so that a start
  // on a disk that has filled meanwhile finds their room to map the shared memory in.
  int persist = 1;
  sqlite3_file_control(writer.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  m_incrementalVacuum = queryCount(CQuery::customQuery("PRAGMA auto_vacuum")) == kIncrementalVacuum;
  m_checkpointer = std::make_unique<CCheckpointer>(
      m_databaseFile, m_waits.busy,
      [this](const auto& work) {
        // Small values go first: they would wait for it as long as it lasts, and it for them a moment.
        const CTurn writersTurn(m_writer, 0, writeRule::EKind::kCopy);
        work();
      },
      wal, m_walToCopy);
  m_checkpointer->watch(writer.handle());
  m_readers.open();
}

// The readers go first: the writer, the last connection to close, copies the WAL into the file and cuts it.
void CSQLiteRequester::finalize() {
  {
    const CTurn turn(m_writer);
    try {
      sqlite3_wal_hook(m_writer.connection().handle(), nullptr, nullptr);
    } catch (const CDatabaseException&) {
      // never opened
    }
  }
  m_checkpointer.reset();  // its thread may wait for a turn of the writer's
  const CTurn turn(m_writer);
  m_readers.close();
  m_writer.close();
}

shared::CDataContainer CSQLiteRequester::getInformation() {
  shared::CDataContainer information;
  information.set("type", "SQLite");
  information.set("version", sqlite3_libversion());
  // The last commits are in the WAL until they are copied into the file; without a WAL it counts for nothing.
  boost::system::error_code noWal;
  const auto walSize = boost::filesystem::file_size(m_databaseFile + "-wal", noWal);
  information.set("size", backupNeededSpace() + (noWal ? 0 : walSize));
  return information;
}

boost::shared_ptr<CQuery> CSQLiteRequester::newQuery() const {
  return boost::make_shared<CSQLiteQuery>();
}

int CSQLiteRequester::queryInsert(const CQuery& query) {
  sqlite3_int64 id = 0;
  if (executeThen(query.statement(), [&] { id = sqlite3_last_insert_rowid(m_writer.connection().handle()); }) == 0)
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
  if (transactionIsAlreadyCreated()) {
    VIRELO_LOG(warning) << "Fail to execute vacuum, one transaction is still active";
    return;
  }
  const CTurn turn(m_writer, m_waits.vacuum);
  if (!turn.isHeld()) {
    VIRELO_LOG(warning) << "Fail to execute vacuum, one transaction is still active";
    return;
  }
  execute(CQuery().vacuum());
}

std::size_t CSQLiteRequester::idsPerStatement() const {
  return common::CSqlExpression::kLongestBoundIdList;
}

bool CSQLiteRequester::releaseFreePages(int pages) {
  if (!m_incrementalVacuum)
    return false;
  const CTurn turn(m_writer);
  execute(CQuery::customQuery(shared::concat("PRAGMA incremental_vacuum(", std::max(pages, 1), ")")));
  return queryCount(CQuery::customQuery("PRAGMA freelist_count")) > 0;
}

boost::shared_ptr<ITableCreationScriptProvider> CSQLiteRequester::getTableCreationScriptProvider() const {
  common::CTableCreationScriptProvider::Dialect dialect;
  dialect.automaticId = "INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT";
  dialect.real = "REAL";
  dialect.pluginRelease = "INTEGER";
  dialect.historyTableOptions = "WITHOUT ROWID";
  dialect.indexes = {"CREATE INDEX acqKeywordIdIndex ON Acquisition(keywordId)",
                     "create index if not exists acqKeywordIdDateIndex on Acquisition(keywordId,date)"};
  // It holds every column, as SQLite, which knows nothing of the rows' spread, would otherwise read the range of the
  // table's own key, which holds them all, and every other keyword's summaries in it.
  dialect.summaryIndex =
      "CREATE INDEX IF NOT EXISTS summaryKeywordIdTypeDateIndex ON AcquisitionSummary(keywordId, type, date, avgValue, "
      "minValue, maxValue, count)";
  return boost::make_shared<common::CTableCreationScriptProvider>(std::move(dialect));
}

void CSQLiteRequester::transactionBegin() {
  transactionBeginFor(0);
}

void CSQLiteRequester::transactionBeginFor(std::size_t bytesToWrite) {
  if (!transactionIsAlreadyCreated())
    m_writer.begin(bytesToWrite);
}

bool CSQLiteRequester::transactionTakes(const writeRule::Run& run, std::size_t bytes) {
  return transactionIsAlreadyCreated() && m_writer.holderGoesOnWith(run, bytes);
}

bool CSQLiteRequester::transactionIsAwaited() {
  return transactionIsAlreadyCreated() && m_writer.isAwaited();
}

void CSQLiteRequester::transactionCommit() {
  if (transactionIsAlreadyCreated())
    m_writer.commit();
}

void CSQLiteRequester::transactionRollback() {
  if (transactionIsAlreadyCreated())
    m_writer.rollback();
}

bool CSQLiteRequester::transactionIsAlreadyCreated() {
  return m_writer.isInTransaction();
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
      // The backup task's stop ends the pause.
      shared::CStopRequest::pause(m_waits.backupRetry);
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

  // A few pages a turn, so that the writer waits no longer for the backup than for a statement. The copy is of the
  // writer's connection, whose writes between the turns SQLite makes in the copy too: it ends as the database is at its
  // end. The copy is written to the disk with its archive, out of the turns: a sync of it here would keep the writer
  // waiting for as long as the disk takes to write the whole copy. Without a journal, what the copy's cache cannot hold
  // goes to its file at once: a small cache holds only a few of the pages that the copy would otherwise keep in memory
  // until its end, 2 MiB of them by default.
  sqlite3_exec(target->handle(), "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; PRAGMA cache_size = -64",
               nullptr, nullptr, nullptr);

  sqlite3_backup* backup = nullptr;
  {
    const CTurn turn(m_writer);
    backup = sqlite3_backup_init(target->handle(), "main", m_writer.connection().handle(), "main");
    if (!backup)
      return sqlite3_errcode(target->handle());
  }
  // A large copy left to the disk at once would keep every sync on it waiting, the writer's too, until it was all on
  // the disk: it goes there a slice at a time instead.
  const int copy = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int result = SQLITE_OK;
  int remaining = 0;
  int total = 0;
  for (int turns = 1;; ++turns) {
    {
      const CTurn turn(m_writer);
      result = sqlite3_backup_step(backup, kBackupPagesPerTurn);
      remaining = sqlite3_backup_remaining(backup);
      total = sqlite3_backup_pagecount(backup);
    }
    if (result != SQLITE_OK)
      break;
    if (copy >= 0 && turns % kBackupTurnsPerFlush == 0)
      ::fdatasync(copy);
    if (reportProgress)
      reportProgress(remaining, total, "", "");
  }
  if (copy >= 0)
    ::close(copy);
  {
    const CTurn turn(m_writer);
    sqlite3_backup_finish(backup);
  }

  const bool isDone = result == SQLITE_DONE;
  if (reportProgress)
    reportProgress(remaining, total, isDone ? kBackupSucceeded : kBackupFailed, isDone ? "" : sqlite3_errstr(result));
  return result;
}

// A read inside a transaction sees what the transaction has written so far; any other runs beside the writer.
bool CSQLiteRequester::select(common::adapters::IResultAdapter& adapter, const CQuery& query) {
  const auto sql = query.statement();
  if (m_writer.isHeldByCaller()) {
    const CTurn turn(m_writer);
    return selectOn(m_writer.connection(), adapter, sql);
  }
  const auto reader = m_readers.take();
  return selectOn(*reader, adapter, sql);
}

bool CSQLiteRequester::selectOn(CSQLiteConnection& connection, common::adapters::IResultAdapter& adapter,
                                const common::CSqlExpression& sql) {
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1)
      std::this_thread::sleep_for(m_waits.statementRetry);

    CSQLiteConnection::CRun run(connection, sql);
    const int result = run.start();
    if (result == SQLITE_ROW || result == SQLITE_DONE) {
      CSQLiteResultHandler rows(run.statement(), result);
      return adapter.adapt(rows);
    }
    if (!isWorthAnotherAttempt(result) || attempt == kStatementAttempts)
      CSQLiteResultHandler::throwSelectFailure(connection.errorMessage());
  }
}

int CSQLiteRequester::execute(const common::CSqlExpression& statement) {
  return executeThen(statement, [] {});
}

int CSQLiteRequester::executeThen(const common::CSqlExpression& sql, const std::function<void()>& inTheSameTurn) {
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      VIRELO_LOG(debug) << "Query execution retry !!";
      std::this_thread::sleep_for(m_waits.statementRetry);
    }

    const auto bytes = bytesWritten(sql);
    const CTurn turn(m_writer, bytes);
    m_writer.beforeWrite(bytes);
    auto& connection = m_writer.connection();
    const int changesBefore = sqlite3_total_changes(connection.handle());
    CSQLiteConnection::CRun run(connection, sql);
    int result = run.start();
    while (result == SQLITE_ROW)
      result = sqlite3_step(run.statement());
    if (result == SQLITE_DONE) {
      inTheSameTurn();
      m_writer.afterWrite(bytes);
      // After a statement that is no insert, update or delete, sqlite3_changes still tells of the last one that was.
      return sqlite3_total_changes(connection.handle()) == changesBefore ? 0 : sqlite3_changes(connection.handle());
    }

    const auto message = connection.errorMessage();
    logFailure(result, sql.forLog(), message);
    if (!connection.isInTransaction())
      m_writer.recordWhySQLiteEnded(message);
    if (!isWorthAnotherAttempt(result) || attempt == kStatementAttempts) {
      throw CDatabaseException(message, result == SQLITE_CONSTRAINT ? CDatabaseException::kConstraintViolation
                                                                    : CDatabaseException::kStatementFailed);
    }
  }
}

}  // namespace database::sqlite
