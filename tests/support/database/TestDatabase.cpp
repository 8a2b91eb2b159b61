/*
 * Gives a test a database of its own, on SQLite or PostgreSQL, and runs raw SQL on it.
 * CDatabaseInstallation only writes settings; the factory reads them when an engine or a provider
 * is asked for, and CTestDatabase loads one provider at construction. Its execute and rows pass
 * that provider's engine to the free functions, which also serve engines that a test opens itself.
 */
#include "support/database/TestDatabase.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "server/database/Factory.h"
#include "server/database/common/Query.h"
#include "server/database/common/adapters/IResultAdapter.h"

namespace support {
namespace {

using database::common::CQuery;

// The environment variable wins over the file. A file that is absent or empty makes the extraction
// fail, and so leads to the throw.
std::string clusterPort() {
  if (const char* port = std::getenv("VIRELO_POSTGRESQL_PORT"))
    return port;
  if (std::string port; std::ifstream(VIRELO_POSTGRESQL_FILE) >> port)
    return port;
  throw std::runtime_error("No PostgreSQL cluster: use ctest, or tests/support/database/postgresql.py run <command>");
}

struct CRowTexts : database::common::adapters::IResultAdapter {
  bool adapt(database::common::IResultHandler& rows) override {
    while (rows.nextStep()) {
      auto& text = texts.emplace_back();
      // The null test comes before the extraction. A row of 7, null and an empty text gives
      // "7|NULL|", so the last two stay distinct.
      for (int column = 0; column < rows.getColumnCount(); ++column)
        text += (column == 0 ? "" : "|") + (rows.isValueNull(column) ? "NULL" : rows.extractValueAsString(column));
    }
    return true;
  }

  std::vector<std::string> texts;
};

}  // namespace

// The random name keeps tests that share the cluster apart. These keys are set after the base has
// applied the caller's settings, so they replace the caller's values.
CDatabaseInstallation::CDatabaseInstallation(Engine engine, const Settings& settings)
    : CInstallation(settings),
      m_postgresqlName(engine == kSqlite ? "" : boost::filesystem::unique_path("test_%%%%%%%%%%%%").string()) {
  if (engine == kSqlite)
    return;
  set("server.databaseEngine", "postgresql");
  set("server.pgsql.port", clusterPort());
  set("server.pgsql.login", "virelo");
  set("server.pgsql.dbname", m_postgresqlName);
}

CDatabaseInstallation::~CDatabaseInstallation() {
  if (m_postgresqlName.empty())
    return;
  // PostgreSQL cannot drop the database that a session is connected to, so the settings turn to
  // "postgres" first. Nothing may escape a destructor, hence a failure is reported to the test
  // instead.
  try {
    set("server.pgsql.port", clusterPort());
    set("server.pgsql.login", "virelo");
    set("server.pgsql.dbname", "postgres");
    const auto administration = newEngine();
    administration->initialize();
    // IF EXISTS covers a test that never created its database, and FORCE ends sessions that are
    // still open on it.
    execute(*administration, "DROP DATABASE IF EXISTS " + m_postgresqlName + " WITH (FORCE)");
  } catch (const std::exception& exception) {
    ADD_FAILURE() << exception.what();
  }
}

boost::shared_ptr<database::IDatabaseRequester> CDatabaseInstallation::newEngine() const {
  return database::CFactory(paths(), options()).createEngine();
}

boost::shared_ptr<database::IDataProvider> CDatabaseInstallation::newProvider() const {
  return database::CFactory(paths(), options()).createDataProvider();
}

CTestDatabase::CTestDatabase(Engine engine, const Settings& settings)
    : CDatabaseInstallation(engine, settings), m_provider(newProvider()) {
  // If this throws, the base is already complete, so its destructor still drops the PostgreSQL
  // database.
  if (!m_provider->load())
    throw std::runtime_error("The test's database could not be loaded");
  m_provider->stopTimerTasks();
  // No test cuts the power, so waiting for the disk would only slow them all down.
  if (engine == kSqlite)
    execute("PRAGMA synchronous = OFF");
}

int CTestDatabase::execute(const std::string& sql) const {
  return support::execute(engine(), sql);
}

std::vector<std::string> CTestDatabase::rows(const std::string& sql) const {
  return support::rows(engine(), sql);
}

int execute(database::IDatabaseRequester& engine, const std::string& sql) {
  return engine.queryStatement(CQuery::customQuery(sql));
}

std::vector<std::string> rows(database::IDatabaseRequester& engine, const std::string& sql) {
  return rows(engine, CQuery::customQuery(sql));
}

std::vector<std::string> rows(database::IDatabaseRequester& engine, const CQuery& query) {
  CRowTexts adapter;
  engine.queryEntities(&adapter, query);
  return adapter.texts;
}

}  // namespace support
