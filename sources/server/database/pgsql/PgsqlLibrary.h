#pragma once

#include <memory>

#include <libpq-fe.h>

namespace boost::dll {
class shared_library;
}

namespace database::pgsql {

/// The entry points of libpq, which is loaded only when PostgreSQL is chosen: the server runs without it otherwise.
class CPgsqlLibrary {
  const std::shared_ptr<const boost::dll::shared_library> m_library = load();

  static std::shared_ptr<const boost::dll::shared_library> load();
  void* find(const char* name) const;
  void* findIfAny(const char* name) const;

public:
  /// Throws boost::system::system_error when the library or one of the entry points is missing.
  CPgsqlLibrary() = default;

#define VIRELO_ENTRY_POINT(name) decltype(&::name) const name = reinterpret_cast<decltype(&::name)>(find(#name))
  VIRELO_ENTRY_POINT(PQconnectdb);
  VIRELO_ENTRY_POINT(PQstatus);
  VIRELO_ENTRY_POINT(PQtransactionStatus);
  VIRELO_ENTRY_POINT(PQsocket);
  VIRELO_ENTRY_POINT(PQfinish);
  VIRELO_ENTRY_POINT(PQerrorMessage);
  VIRELO_ENTRY_POINT(PQping);
  VIRELO_ENTRY_POINT(PQserverVersion);
  VIRELO_ENTRY_POINT(PQhost);
  VIRELO_ENTRY_POINT(PQport);
  VIRELO_ENTRY_POINT(PQdb);
  VIRELO_ENTRY_POINT(PQuser);
  VIRELO_ENTRY_POINT(PQgetssl);
  VIRELO_ENTRY_POINT(PQsetNoticeReceiver);
  VIRELO_ENTRY_POINT(PQexec);
  VIRELO_ENTRY_POINT(PQexecParams);
  VIRELO_ENTRY_POINT(PQprepare);
  VIRELO_ENTRY_POINT(PQexecPrepared);
  VIRELO_ENTRY_POINT(PQsendQueryPrepared);
  VIRELO_ENTRY_POINT(PQsetSingleRowMode);
  VIRELO_ENTRY_POINT(PQgetResult);
  VIRELO_ENTRY_POINT(PQresultStatus);
  VIRELO_ENTRY_POINT(PQresultErrorField);
  VIRELO_ENTRY_POINT(PQclear);
  VIRELO_ENTRY_POINT(PQcmdTuples);
  VIRELO_ENTRY_POINT(PQntuples);
  VIRELO_ENTRY_POINT(PQnfields);
  VIRELO_ENTRY_POINT(PQfname);
  VIRELO_ENTRY_POINT(PQgetvalue);
  VIRELO_ENTRY_POINT(PQgetlength);
  VIRELO_ENTRY_POINT(PQgetisnull);
#undef VIRELO_ENTRY_POINT

  /// From libpq 14 on; null before.
#define VIRELO_ENTRY_POINT(name) decltype(&::name) const name = reinterpret_cast<decltype(&::name)>(findIfAny(#name))
  VIRELO_ENTRY_POINT(PQenterPipelineMode);
  VIRELO_ENTRY_POINT(PQexitPipelineMode);
  VIRELO_ENTRY_POINT(PQpipelineSync);
#undef VIRELO_ENTRY_POINT

  /// Whether a connection can be sent statements before the results of those sent before it are read.
  bool hasPipelines() const {
    return PQenterPipelineMode && PQexitPipelineMode && PQpipelineSync;
  }
};

}  // namespace database::pgsql
