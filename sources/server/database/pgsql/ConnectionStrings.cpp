#include "server/database/pgsql/ConnectionStrings.h"

namespace database::pgsql {
namespace {

std::string parameter(const std::string& keyword, const std::optional<std::string>& value) {
  if (!value)
    return {};
  std::string text = " " + keyword + "='";
  for (const char character : *value) {
    if (character == '\'' || character == '\\')
      text += '\\';
    text += character;
  }
  return text + "'";
}

std::string parameter(const std::string& keyword, const std::optional<int>& value) {
  return value ? " " + keyword + "=" + std::to_string(*value) : "";
}

std::string optionalParameters(const startupOptions::IStartupOptions& options) {
  return parameter("hostaddr", options.getDatabasePostgresqlHostAddr()) +
         parameter("connect_timeout", options.getDatabasePostgresqlConnectTimeout()) +
         parameter("client_encoding", options.getDatabasePostgresqlClientEncoding()) +
         parameter("options", options.getDatabasePostgresqlOptions()) +
         parameter("keepalives", options.getDatabasePostgresqlKeepAlives()) +
         parameter("keepalives_idle", options.getDatabasePostgresqlKeepAlivesIdle()) +
         parameter("keepalives_interval", options.getDatabasePostgresqlKeepAlivesInterval()) +
         parameter("keepalives_count", options.getDatabasePostgresqlKeepAlivesCount()) +
         parameter("sslmode", options.getDatabasePostgresqlSslMode()) +
         parameter("requiressl", options.getDatabasePostgresqlRequireSsl()) +
         parameter("sslcompression", options.getDatabasePostgresqlSslCompression()) +
         parameter("sslcert", options.getDatabasePostgresqlSslCert()) +
         parameter("sslkey", options.getDatabasePostgresqlSslKey()) +
         parameter("sslrootcert", options.getDatabasePostgresqlSslRootCert()) +
         parameter("sslcrl", options.getDatabasePostgresqlSslRevocationList()) +
         parameter("requirepeer", options.getDatabasePostgresqlRequirePeer()) +
         parameter("krbsrvname", options.getDatabasePostgresqlKerberos()) +
         parameter("gsslib", options.getDatabasePostgresqlGssLib()) +
         parameter("service", options.getDatabasePostgresqlService());
}

}  // namespace

ConnectionStrings::ConnectionStrings(const startupOptions::IStartupOptions& options)
    : ping("application_name=Virelo" + parameter("host", options.getDatabasePostgresqlHost()) +
           parameter("port", options.getDatabasePostgresqlPort()) + optionalParameters(options)) {
  const auto loggedIn = ping + parameter("user", options.getDatabasePostgresqlLogin()) +
                        parameter("password", options.getDatabasePostgresqlPassword());
  normal = loggedIn + parameter("dbname", options.getDatabasePostgresqlDbName());
  administration = loggedIn + " dbname=postgres";
}

}  // namespace database::pgsql
