#include "server/database/Factory.h"

#include <boost/smart_ptr/make_shared_object.hpp>

#include "server/database/DatabaseException.h"
#include "server/database/common/DataProvider.h"
#include "server/database/pgsql/PgsqlLibrary.h"
#include "server/database/pgsql/PgsqlRequester.h"
#include "server/database/sqlite/SQLiteRequester.h"

namespace database {

boost::shared_ptr<IDatabaseRequester> CFactory::createEngine() const {
  switch (m_options->getDatabaseEngine()) {
    case startupOptions::EDatabaseEngine::kSqlite:
      return boost::make_shared<sqlite::CSQLiteRequester>(m_pathProvider->databaseSqliteFile().string());
    case startupOptions::EDatabaseEngine::kPostgresql:
      return boost::make_shared<pgsql::CPgsqlRequester>(boost::make_shared<pgsql::CPgsqlLibrary>(), *m_options);
  }
  throw CDatabaseException("Unsupported database engine");
}

boost::shared_ptr<IDataProvider> CFactory::createDataProvider() const {
  return boost::make_shared<common::CDataProvider>(createEngine(), m_options->getAcquisitionLifetime());
}

}  // namespace database
