#include "server/database/Factory.h"

#include <boost/filesystem/operations.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "server/database/DatabaseException.h"
#include "server/database/common/DataProvider.h"
#include "server/database/common/SpaceFloor.h"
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

// PostgreSQL keeps its files on its own server, whose room is its own to see to. On SQLite, what the WAL has yet to
// copy into the file is as good as taken: the copy may make the file as much longer. So is the room that the floors of
// the backups and the rules' scripts promised to the archives and the code that they admitted, when they share the
// disk.
boost::shared_ptr<IDataProvider> CFactory::createDataProvider() const {
  auto engine = createEngine();
  boost::shared_ptr<common::CSpaceFloor> floor;
  if (const auto sqliteEngine = boost::dynamic_pointer_cast<sqlite::CSQLiteRequester>(engine)) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const auto folder = boost::filesystem::absolute(m_pathProvider->databaseSqliteFile()).parent_path();
    floor = boost::make_shared<common::CSpaceFloor>(
        static_cast<std::uint64_t>(m_options->getFreeSpaceFloor()) * kMiB,
        sqlite::freeBesideTheWal(common::CSpaceFloor::ofFileSystem(folder.string()), sqliteEngine->walToCopy()),
        common::FloorTexts{}, common::CPromisedRoom::ofFolder(folder.string()));
  }
  return boost::make_shared<common::CDataProvider>(std::move(engine), m_options->getAcquisitionLifetime(),
                                                   std::move(floor));
}

}  // namespace database
