#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "server/database/IDataProvider.h"
#include "server/database/IDatabaseRequester.h"
#include "support/server/Installation.h"

namespace support {

using Engine = startupOptions::EDatabaseEngine::Value;
constexpr Engine kSqlite = startupOptions::EDatabaseEngine::kSqlite;
constexpr Engine kPostgresql = startupOptions::EDatabaseEngine::kPostgresql;

/// An installation whose settings name a database that does not exist yet: a file in its folder, or a name on the
/// tests' PostgreSQL cluster (see postgresql.py), without which it throws. The database is removed at the end.
class CDatabaseInstallation : public CInstallation {
public:
  explicit CDatabaseInstallation(Engine engine, const Settings& settings = {});
  ~CDatabaseInstallation();

  /// Neither is opened yet.
  boost::shared_ptr<database::IDatabaseRequester> newEngine() const;
  boost::shared_ptr<database::IDataProvider> newProvider() const;

private:
  const std::string m_postgresqlName;  // empty with SQLite
};

/// The same, with a fresh database loaded. Its periodic tasks are stopped, so only the test changes it.
class CTestDatabase : public CDatabaseInstallation {
public:
  explicit CTestDatabase(Engine engine = kSqlite, const Settings& settings = {});

  const boost::shared_ptr<database::IDataProvider>& provider() const { return m_provider; }
  database::IDatabaseRequester& engine() const { return *m_provider->getDatabaseRequester(); }

  int execute(const std::string& sql) const;
  std::vector<std::string> rows(const std::string& sql) const;

private:
  const boost::shared_ptr<database::IDataProvider> m_provider;
};

/// On PostgreSQL, the sessions of the database that wait for a lock that another holds. A transaction sees the
/// sessions as they were at its first look, so ask outside one.
constexpr auto kWaitersForLocks =
    "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";

/// Runs one statement, and returns the number of rows changed.
int execute(database::IDatabaseRequester& engine, const std::string& sql);

/// Each row of a select as its cells joined by bars: "1|kitchen|NULL".
std::vector<std::string> rows(database::IDatabaseRequester& engine, const std::string& sql);
std::vector<std::string> rows(database::IDatabaseRequester& engine, const database::common::CQuery& query);

/// The base of a suite of TEST_P that runs on both engines:
///
///   class Pages : public support::COnBothEngines {};
///   INSTANTIATE_ON_BOTH_ENGINES(Pages);
class COnBothEngines : public testing::TestWithParam<Engine> {
protected:
  CTestDatabase m_database{GetParam()};
};

#define INSTANTIATE_ON_BOTH_ENGINES(Suite)                                                       \
  INSTANTIATE_TEST_SUITE_P(, Suite, testing::Values(::support::kSqlite, ::support::kPostgresql), \
                           [](const auto& instance) { return toString(instance.param); })

}  // namespace support
