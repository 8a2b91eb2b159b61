#include "server/database/pgsql/PgsqlRequester.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include "server/database/DatabaseException.h"
#include "server/database/SessionLostException.h"
#include "server/database/common/DatabaseTables.h"
#include "server/database/common/TableCreationScriptProvider.h"
#include "server/database/common/adapters/IResultAdapter.h"
#include "server/database/pgsql/PgsqlConnection.h"
#include "server/database/pgsql/PgsqlQuery.h"
#include "shared/DataContainer.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace database::pgsql {
namespace {

using common::CDatabaseColumn;
using common::CDatabaseTable;
using common::CQuery;
using CFunction = CQuery::CFunction;

constexpr auto kNoBackup = "Unsupported backup for PostgreSQL";

unsigned nextInstance() {
  static std::atomic<unsigned> count{0};
  return ++count;
}

// A commit that the loss of its session cut off is known by a row that its transaction wrote: each session that writes
// has a row, keyed by a number that no other session has meanwhile, in which its transactions write their serials, each
// greater than any written under that key before. A transaction id would not do, as the server gives one again after a
// crash when nothing of it reached the disk. The keys of ended sessions are given to new ones, so that the rows are as
// many as the sessions that ever wrote at once; the rows of an earlier run go at a start a day later. Two that start at
// once would both create the table, and one of them fail, so they take a lock of the database's in turn; it goes with
// the transaction that holds these statements.
constexpr auto kWitnessLayout =
    "SELECT pg_advisory_xact_lock(hashtext('CommitWitness')); "
    "CREATE TABLE IF NOT EXISTS CommitWitness (session BIGINT NOT NULL PRIMARY KEY, serial BIGINT NOT NULL, "
    "written TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT now()); "
    "DELETE FROM CommitWitness WHERE written < now() - interval '1 day'";

struct Witness {
  std::int64_t key;
  std::int64_t serial;  // the last written under the key
};

/// The keys that no session has now. Each session holds it, so that it outlives them all.
class CWitnessPool {
public:
  Witness take() {
    const std::lock_guard lock(m_mutex);
    if (m_free.empty())
      return {static_cast<std::int64_t>(m_generator() >> 1), 0};
    const auto witness = m_free.back();
    m_free.pop_back();
    return witness;
  }

  void giveBack(const Witness& witness) {
    const std::lock_guard lock(m_mutex);
    m_free.push_back(witness);
  }

private:
  std::mutex m_mutex;  // guards what follows
  std::vector<Witness> m_free;
  std::mt19937_64 m_generator{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
};

std::shared_ptr<CWitnessPool> witnessPool() {
  static const auto pool = std::make_shared<CWitnessPool>();
  return pool;
}

std::string witnessOf(const Witness& witness) {
  return shared::concat("INSERT INTO CommitWitness (session, serial) VALUES (", witness.key, ", ", witness.serial,
                        ") ON CONFLICT (session) DO UPDATE SET serial = excluded.serial, written = now()");
}

}  // namespace

/// Owned by its thread, so that the connection is closed when the thread ends.
struct CPgsqlRequester::Session {
  ~Session() { pool->giveBack(witness); }

  std::mutex mutex;  // guards the connection against finalize; the rest is for the owner alone
  std::optional<CPgsqlConnection> connection;
  unsigned lossesWhenConnected = 0;
  bool isTransactionOpen = false;
  const std::shared_ptr<CWitnessPool> pool = witnessPool();
  Witness witness = pool->take();
  bool hasWitness = false;  // the open transaction writes witness.serial
};

CPgsqlRequester::CPgsqlRequester(boost::shared_ptr<const CPgsqlLibrary> library,
                                 const startupOptions::IStartupOptions& options)
    : m_library(std::move(library)),
      m_connectionStrings(options),
      m_databaseName(options.getDatabasePostgresqlDbName()),
      m_instance(nextInstance()) {}

CPgsqlRequester::~CPgsqlRequester() {
  finalize();
}

void CPgsqlRequester::initialize() {
  VIRELO_LOG(information) << "Connect to PostgreSQL database";
  if (const CPgsqlConnection probe(m_library, m_connectionStrings.normal); !probe.isOk()) {
    VIRELO_LOG(information) << "Fail to connect the PostgreSQL database.";
    VIRELO_LOG(information) << "Check server availability";
    ping();
    VIRELO_LOG(information) << "PostgreSQL Server is available. Checking database existance";
    createMissingDatabase(probe.errorMessage());
    if (const CPgsqlConnection check(m_library, m_connectionStrings.normal); !check.isOk())
      throw CDatabaseException("Fail to connect the newly created PostgreSQL database.", check.errorMessage());
  }
  m_isOpen = true;
  run(kWitnessLayout);
}

void CPgsqlRequester::createMissingDatabase(const std::string& connectionError) {
  CPgsqlConnection administration(m_library, m_connectionStrings.administration);
  if (!administration.isOk())
    throw CDatabaseException("Fail to connect PostgreSQL database", administration.errorMessage());

  const CDatabaseColumn name("datname");
  const auto search =
      CQuery().select(name).from(CDatabaseTable("pg_catalog.pg_database")).where(name, "=", m_databaseName);
  if (administration.executeQuery(search.statement()).nextStep())
    throw CDatabaseException("Database exists, but connection fails. (credentials for database ?)", connectionError);

  VIRELO_LOG(information) << "PostgreSQL Database do not exists, try to create it";
  try {
    administration.executeQuery(CQuery().createDatabase(m_databaseName).statement());
  } catch (const CDatabaseException& exception) {
    throw CDatabaseException("Fail to create PostgreSQL database.", exception.what());
  }
  VIRELO_LOG(information) << "PostgreSQL Database created";
}

void CPgsqlRequester::ping() const {
  switch (m_library->PQping(m_connectionStrings.ping.c_str())) {
    case PQPING_REJECT:
      throw CDatabaseException(
          "Fail to connect database : REJECT : The server is running but is in a state that disallows connections "
          "(startup, shutdown, or crash recovery) ");
    case PQPING_NO_RESPONSE:
      throw CDatabaseException(
          "Fail to connect database : NO_RESPONSE : The server could not be contacted. This might indicate that the "
          "server is not running, or that there is something wrong with the given connection parameters (for example, "
          "wrong port number), or that there is a network connectivity problem (for example, a firewall blocking the "
          "connection request) ");
    case PQPING_NO_ATTEMPT:
      throw CDatabaseException(
          "Fail to connect database : PQPING_NO_ATTEMPT : No attempt was made to contact the server, because the "
          "supplied parameters were obviously incorrect or there was some client-side problem (for example, out of "
          "memory) ");
    default:
      break;
  }
}

void CPgsqlRequester::finalize() {
  m_isOpen = false;
  const std::lock_guard lock(m_mutex);
  for (const auto& known : m_sessions) {
    if (const auto living = known.lock()) {
      const std::lock_guard sessionLock(living->mutex);
      living->connection.reset();
    }
  }
}

shared::CDataContainer CPgsqlRequester::getInformation() {
  shared::CDataContainer information;
  information.set("type", "PostgreSQL");
  try {
    {
      auto& own = session();
      const std::lock_guard lock(own.mutex);
      getConnection(own).describe(information);
    }
    auto size = run(CQuery().appendText("SELECT pg_database_size(current_database())"));
    if (size.nextStep())
      information.set("size", std::stoull(size.extractValueAsString(0)));
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to get PostgreSQL database information : " << exception.what();
  }
  return information;
}

boost::shared_ptr<CQuery> CPgsqlRequester::newQuery() const {
  return boost::make_shared<CPgsqlQuery>();
}

int CPgsqlRequester::queryInsert(const CQuery& query) {
  auto inserted = run(CQuery().append(query).appendText("RETURNING id"));
  if (!inserted.nextStep())
    throw shared::exception::CEmptyResult("No lines affected");
  return inserted.extractValueAsInt(0);
}

void CPgsqlRequester::advanceIdSequence(const CDatabaseTable& table) {
  // The sequence never goes back: the ids of deleted rows are not given again.
  const CFunction sequence("pg_get_serial_sequence(", common::CSqlExpression::ownText(table.getName()), ", 'id')");
  run(CQuery()
          .select(CFunction("setval(", sequence, ", greatest(max(id) + 1, nextval(", sequence, ")), false)"))
          .from(table));
}

bool CPgsqlRequester::checkTableExists(const CDatabaseTable& table) {
  return queryCount(CQuery()
                        .selectCount()
                        .from(CDatabaseTable("information_schema.tables"))
                        .where(CDatabaseColumn("table_schema"), "=", CFunction("current_schema()"))
                        .andWhere(CDatabaseColumn("table_name"), "=",
                                  CFunction("lower(", common::CSqlExpression::ownText(table.getName()), ")"))) == 1;
}

// A bare VACUUM goes through every table of the database, and warns of each one that only a superuser may vacuum,
// such as the catalogues shared by all databases: the house's own tables are those of its schema that it owns.
void CPgsqlRequester::vacuum() {
  const auto tables = querySingleLine(CQuery::customQuery(
      "SELECT string_agg(format('%I.%I', n.nspname, c.relname), ', ') AS tables FROM pg_class c "
      "JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = current_schema() AND c.relkind = 'r' AND pg_has_role(c.relowner, 'USAGE')"));
  const auto list = tables.find("tables");
  if (list != tables.end() && !list->second.empty())
    run(CQuery::customQuery("VACUUM " + list->second, CQuery::kVacuum));
}

// A database that came to 5.1.0 by the upgrade steps, rather than fresh, may keep its summaries in four bytes, which
// hold seven digits and nothing past 3.4e38, and lack the history's index.
void CPgsqlRequester::completeLayout() {
  const CDatabaseColumn schema("table_schema"), table("table_name"), column("column_name"), type("data_type");
  for (const auto* summary : {"avgValue", "minValue", "maxValue"}) {
    const auto fourBytes = CQuery()
                               .selectCount()
                               .from(CDatabaseTable("information_schema.columns"))
                               .where(schema, "=", CFunction("current_schema()"))
                               .andWhere(table, "=", "acquisitionsummary")
                               .andWhere(column, "=", CFunction("lower(", summary, ")"))
                               .andWhere(type, "=", "real");
    if (queryCount(fourBytes) > 0) {
      VIRELO_LOG(information) << "Convert summary column " << summary << " into double precision";
      run(CQuery::customQuery(
          shared::concat("ALTER TABLE AcquisitionSummary ALTER COLUMN ", summary, " TYPE DOUBLE PRECISION"),
          CQuery::kAlter));
    }
  }
  const CDatabaseColumn indexSchema("schemaname"), index("indexname");
  const auto historyIndex = CQuery()
                                .selectCount()
                                .from(CDatabaseTable("pg_indexes"))
                                .where(indexSchema, "=", CFunction("current_schema()"))
                                .andWhere(index, "=", "acqkeywordiddateindex");
  if (queryCount(historyIndex) == 0) {
    for (const auto& script : getTableCreationScriptProvider()->getTableIndexes())
      createIndex(common::tables::kAcquisition, script);
  }
}

boost::shared_ptr<ITableCreationScriptProvider> CPgsqlRequester::getTableCreationScriptProvider() const {
  common::CTableCreationScriptProvider::Dialect dialect;
  dialect.automaticId = "SERIAL NOT NULL PRIMARY KEY";
  dialect.real = "DOUBLE PRECISION";
  dialect.pluginRelease = "TEXT";
  dialect.indexes = {"CREATE INDEX acqKeywordIdDateIndex ON Acquisition(keywordId, date)"};
  // Without the statistics, which a summary's refresh rewrites in place, away from the index.
  dialect.summaryIndex =
      "CREATE INDEX IF NOT EXISTS summaryKeywordIdTypeDateIndex ON AcquisitionSummary(keywordId, type, date)";
  return boost::make_shared<common::CTableCreationScriptProvider>(std::move(dialect));
}

void CPgsqlRequester::transactionBegin() {
  if (transactionIsAlreadyCreated())
    return;
  run("BEGIN");
  session().isTransactionOpen = true;
}

void CPgsqlRequester::transactionBeginFor(std::size_t bytesToWrite) {
  if (bytesToWrite == 0 || transactionIsAlreadyCreated())
    return transactionBegin();
  auto& own = session();
  auto witness = own.witness;
  ++witness.serial;
  run(("BEGIN; " + witnessOf(witness)).c_str());
  own.witness = witness;
  own.hasWitness = own.isTransactionOpen = true;
}

void CPgsqlRequester::transactionCommit() {
  auto& own = session();
  if (!own.isTransactionOpen)
    return;
  try {
    // The server would answer COMMIT with a rollback, and call that a success.
    if (const std::lock_guard lock(own.mutex); getConnection(own).isInFailedTransaction())
      throw CDatabaseException(kTransactionLost);
    const auto witness =
        std::exchange(own.hasWitness, false) ? shared::concat(own.witness.key, " ", own.witness.serial) : std::string();
    try {
      run("COMMIT");
    } catch (const CSessionLostException& loss) {
      throw CCommitUnknownException(loss, witness);
    }
  } catch (...) {
    transactionRollback();
    throw;
  }
  own.isTransactionOpen = false;
}

void CPgsqlRequester::transactionRollback() {
  auto& own = session();
  const std::lock_guard lock(own.mutex);
  own.hasWitness = false;
  if (!std::exchange(own.isTransactionOpen, false) || !own.connection)
    return;
  try {
    own.connection->executeStatements("ROLLBACK");
  } catch (const CDatabaseException&) {
    own.connection.reset();  // which rolls back too
  }
}

bool CPgsqlRequester::transactionIsAlreadyCreated() {
  return session().isTransactionOpen;
}

// Written as the witness row is, so that it waits for a commit of it that the server may still be making. A session
// that had no row gets one of serial 0, which no transaction of it writes.
bool CPgsqlRequester::wasCommitted(const std::string& transaction) {
  std::int64_t key = 0, serial = 0;
  if (std::istringstream words(transaction); !(words >> key >> serial))
    throw CDatabaseException("No commit of this transaction can be looked up : " + transaction);
  transactionBegin();
  try {
    run("SET LOCAL lock_timeout = '2s'");
    auto found = run(CQuery::customQuery(
        shared::concat("INSERT INTO CommitWitness (session, serial) VALUES (", key,
                       ", 0) ON CONFLICT (session) DO UPDATE SET serial = CommitWitness.serial RETURNING serial")));
    const auto written = found.nextStep() ? found.extractValueAsString(0) : std::string();
    transactionCommit();
    return written == std::to_string(serial);
  } catch (...) {
    transactionRollback();
    throw;
  }
}

std::uint64_t CPgsqlRequester::backupNeededSpace() const {
  throw CDatabaseException(kNoBackup);
}

void CPgsqlRequester::backupData(const std::string&, const ProgressFunc&) {
  throw CDatabaseException(kNoBackup);
}

template <typename Send>
auto CPgsqlRequester::runOnConnection(const Send& send) {
  auto& own = session();
  const std::lock_guard lock(own.mutex);
  auto& connection = getConnection(own);
  try {
    return send(connection);
  } catch (const CDatabaseException& exception) {
    if (!connection.isOk())
      handleLostConnection(own, exception.what());
    throw;
  }
}

int CPgsqlRequester::execute(const common::CSqlExpression& statement) {
  return run(statement).changedRows();
}

int CPgsqlRequester::executeBound(const common::CSqlExpression& statement) {
  return runOnConnection([&](CPgsqlConnection& connection) { return connection.executePrepared(statement); })
      .changedRows();
}

CPgsqlResultHandler CPgsqlRequester::run(const CQuery& query) {
  if (query.isRunAgain())
    return runOnConnection([&](CPgsqlConnection& connection) { return connection.executePrepared(query.statement()); });
  return run(query.statement());
}

CPgsqlResultHandler CPgsqlRequester::run(const common::CSqlExpression& statement) {
  return runOnConnection([&](CPgsqlConnection& connection) { return connection.executeQuery(statement); });
}

CPgsqlResultHandler CPgsqlRequester::run(const char* statements) {
  return runOnConnection([&](CPgsqlConnection& connection) { return connection.executeStatements(statements); });
}

// libpq takes a whole result into its memory before it hands over the first row, unless it is asked for one row at a
// time, which costs a result a row: for the adapters that keep little of the rows only.
bool CPgsqlRequester::select(common::adapters::IResultAdapter& adapter, const CQuery& query) {
  if (adapter.keepsLittleOfTheRows()) {
    return runOnConnection([&](CPgsqlConnection& connection) {
      return connection.adaptRowByRow(query.statement(),
                                      [&](common::IResultHandler& rows) { return adapter.adapt(rows); });
    });
  }
  auto rows = run(query);
  return adapter.adapt(rows);
}

// Selects of one text, which differ in their values only, go together: each answered whole, the server makes the rows
// of the next while the adapter reads those of one, where one select of all the rows would be read only once the
// server had made the last.
bool CPgsqlRequester::selectInTurn(common::adapters::IResultAdapter& adapter,
                                   const std::vector<boost::shared_ptr<CQuery>>& queries) {
  std::vector<common::CSqlExpression> selects;
  selects.reserve(queries.size());
  for (const auto& query : queries) {
    selects.push_back(query->statement());
    if (selects.back().text() != selects.front().text())
      return CDatabaseRequester::selectInTurn(adapter, queries);
  }
  if (queries.size() < 2 || adapter.keepsLittleOfTheRows() || !m_library->hasPipelines())
    return CDatabaseRequester::selectInTurn(adapter, queries);
  return runOnConnection([&](CPgsqlConnection& connection) {
    return connection.adaptInTurn(selects, [&](common::IResultHandler& rows) { return adapter.adapt(rows); });
  });
}

CPgsqlRequester::Session& CPgsqlRequester::session() {
  thread_local std::map<unsigned, std::shared_ptr<Session>> sessionOfEngine;
  auto& own = sessionOfEngine[m_instance];
  if (!own) {
    own = std::make_shared<Session>();
    const std::lock_guard lock(m_mutex);
    const auto hasEnded = [](const auto& known) { return known.expired(); };
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(), hasEnded), m_sessions.end());
    m_sessions.push_back(own);
  }
  return *own;
}

CPgsqlConnection& CPgsqlRequester::getConnection(Session& own) {
  if (!m_isOpen)
    throw CDatabaseException(kNotOpen);
  if (own.isTransactionOpen) {
    // On a new connection the rest of the transaction would be stored piece by piece.
    if (!own.connection)
      throw CSessionLostException(kTransactionLost);
    return *own.connection;
  }
  if (own.connection && own.lossesWhenConnected == m_losses && !own.connection->wasClosedByServer())
    return *own.connection;

  own.lossesWhenConnected = m_losses;
  if (own.connection.emplace(m_library, m_connectionStrings.normal).isOk()) {
    if (m_isUnreachable.exchange(false))
      VIRELO_LOG(information) << "Connected to the PostgreSQL server again";
    return *own.connection;
  }
  const CSessionLostException failure("Fail to connect database", own.connection->errorMessage());
  own.connection.reset();
  // Each thread tries again at its next request: the first failure tells that the server is gone.
  if (m_isUnreachable.exchange(true))
    VIRELO_LOG(debug) << "Fail to get connection :" << failure.what();
  else
    VIRELO_LOG(error) << "Fail to get connection :" << failure.what();
  throw failure;
}

void CPgsqlRequester::handleLostConnection(Session& own, const std::string& error) {
  own.connection.reset();
  ++m_losses;
  VIRELO_LOG(information) << "Check if server is still alive...";
  try {
    ping();
  } catch (const CDatabaseException& exception) {
    VIRELO_LOG(information) << "Cannot ping server. ";
    throw CSessionLostException(error, exception.what());
  }
  throw CSessionLostException(error);
}

}  // namespace database::pgsql
