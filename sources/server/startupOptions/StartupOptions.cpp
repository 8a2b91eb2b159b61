#include "server/startupOptions/StartupOptions.h"

#include <limits>

#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/RegExpValidator.h>

#include "server/startupOptions/Validators.h"

namespace startupOptions {
namespace {

using Poco::Util::Validator;

template <int Lowest, int Highest>
Validator* between() {
  return new Poco::Util::IntValidator(Lowest, Highest);
}

constexpr auto aPort = between<1, 65535>;
constexpr auto aCount = between<0, std::numeric_limits<int>::max()>;
constexpr auto aSwitch = between<0, 1>;

Validator* anAddress() {
  const std::string number = "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)";
  return new Poco::Util::RegExpValidator("^" + number + "\\." + number + "\\." + number + "\\." + number + "$");
}

Validator* aLevel() {
  return new Poco::Util::RegExpValidator(R"(^\b(none|trace|debug|notice|information|warning|error|fatal|critical)\b$)");
}

Validator* anExistingPath() {
  return new CMustExistPathValidator;
}

Validator* anEngine() {
  return new CEnumValidator<EDatabaseEngine>;
}

Validator* anSslMode() {
  return new CListValidator({"disable", "allow", "prefer", "require", "verify-ca", "verify-full"});
}

std::string libpq(const std::string& subject, const std::string& parameter) {
  return "Specify PotgreSQL database" + subject + " (only for postgresql database). Sets libpq's parameter " +
         parameter + ".";
}

constexpr const char* kFlag = nullptr;

struct Definition {
  const char* name;
  const char* shortName;
  const char* argument;  // or kFlag
  const char* key;
  std::string help;
  Validator* (*makeValidator)() = nullptr;
};

std::vector<Definition> definitions() {
  return {
      {"port", "p", "port", "server.port", "set the web server port number", aPort},
      {"webServerIp", "i", "ip", "server.ip",
       "Use a specific web server ip address. Use 0.0.0.0 to accepts connections via all interfaces.", anAddress},
      {"webServerPath", "w", "www", "server.www", "Use a specific path for web server", anExistingPath},
      {"noWebServerCache", "N", kFlag, "server.noWebServerCache", "Disable the WebServer cache feature."},
      {"allowExternalAccess", "ex", kFlag, "server.allowExternalAccess",
       "Allow external access (required for mobile app access)"},
      {"logLevel", "l", "level", "server.logLevel",
       "set log level, accepted values are : none, fatal, critical, error, warning, notice, information, debug, trace",
       aLevel},
      {"logPath", "lp", "logPath", "server.logPath", "Use a specific path for logs"},
      {"databaseEngine", "E", "engine", "server.databaseEngine",
       "Choose database engine, accepted values are : " + EDatabaseEngine::joinStrings(", "), anEngine},
      {"databaseSqliteFile", "D", "file", "server.sqlite.databasePath",
       "Use a specific database file (only for sqlite database)"},
      {"databaseSqliteBackupFile", "B", "backupFile", "server.sqlite.databaseBackupPath",
       "Choose the database backup file (only for sqlite database)"},
      {"databasePostgresqlHost", "ph", "pgHost", "server.pgsql.host", libpq(" host", "host")},
      {"databasePostgresqlHostAddr", "pha", "pgHostAddr", "server.pgsql.hostaddr", libpq(" hostaddr", "hostaddr")},
      {"databasePostgresqlPort", "pp", "pgPort", "server.pgsql.port", libpq(" port", "port"), aPort},
      {"databasePostgresqlDbName", "pn", "pgName", "server.pgsql.dbname", libpq(" name", "dbname")},
      {"databasePostgresqlDbLogin", "pl", "pgLogin", "server.pgsql.login", libpq(" login", "user")},
      {"databasePostgresqlDbPassword", "pp", "pgPassword", "server.pgsql.password", libpq(" password", "password")},
      {"databasePostgresqlDbConnectTimeout", "pt", "pgConnectTimeout", "server.pgsql.connect-timeout",
       libpq(" connection timeout", "connect_timeout"), aCount},
      {"databasePostgresqlDbClientEncoding", "pe", "pgClientEncoding", "server.pgsql.client-encoding",
       libpq(" client encoding", "client_encoding")},
      {"databasePostgresqlDbOptions", "po", "pgOptions", "server.pgsql.options",
       libpq(" command line options", "options")},
      {"databasePostgresqlDbKeepAlives", "pk", "pgKeepAlives", "server.pgsql.keep-alives",
       libpq(" keep alives", "keepalives"), aSwitch},
      {"databasePostgresqlDbKeepAlivesIdle", "pki", "pgKeepAlivesIdle", "server.pgsql.keep-alives-idle",
       libpq(" keep alives idle time", "keepalives_idle"), aCount},
      {"databasePostgresqlDbKeepAlivesInterval", "pkn", "pgKeepAlivesInterval", "server.pgsql.keep-alives-interval",
       libpq(" keep alives interval time", "keepalives_interval"), aCount},
      {"databasePostgresqlDbKeepAlivesCount", "pkc", "pgKeepAlivesCount", "server.pgsql.keep-alives-count",
       libpq(" keep alives count", "keepalives_count"), aCount},
      {"databasePostgresqlDbSslMode", "ps", "pgSslMode", "server.pgsql.ssl-mode", libpq(" ssl mode", "sslmode"),
       anSslMode},
      {"databasePostgresqlDbRequireSsl", "pr", "pgRequireSsl", "server.pgsql.require-ssl",
       libpq("require ssl", "requiressl"), aSwitch},
      {"databasePostgresqlDbSslCompression", "psslc", "pgSslCompression", "server.pgsql.ssl-compression",
       libpq(" use ssl compression", "sslcompression"), aSwitch},
      {"databasePostgresqlDbSslcert", "psslcert", "pgSslcert", "server.pgsql.ssl-cert",
       libpq(" ssl certificate name", "sslcert")},
      {"databasePostgresqlDbSslkey", "psslk", "pgSslkey", "server.pgsql.ssl-key",
       libpq(" ssl certificate key", "sslkey")},
      {"databasePostgresqlDbSslRootCert", "psslrc", "pgSslRootCertificate", "server.pgsql.ssl-root",
       libpq(" ssl root certificate", "sslrootcert")},
      {"databasePostgresqlDbSslRevocationList", "psslrl", "pgSslRevocationList", "server.pgsql.ssl-revocation",
       libpq(" ssl certificate revocation list filename", "sslcrl")},
      {"databasePostgresqlDbRequirePeer", "ppeer", "pgRequirePeer", "server.pgsql.require-peer",
       libpq(" require peer", "requirepeer")},
      {"databasePostgresqlDbKerberos", "pker", "pgKerberos", "server.pgsql.kerberos",
       libpq(" kerberos authentication service", "krbsrvname")},
      {"databasePostgresqlDbGsslib", "pgss", "pgGsslib", "server.pgsql.gss-lib", libpq(" gss library", "gsslib")},
      {"databasePostgresqlDbService", "psrv", "pgService", "server.pgsql.service", libpq(" service", "service")},
      {"noPassword", "n", kFlag, "server.noPassword", "Skip password authentication for this instance"},
      {"proxyHost", "pxh", "proxyHost", "server.proxy.host", "Proxy server host name or IP address."},
      {"proxyPort", "pxp", "proxyPort", "server.proxy.port", "Proxy server TCP port", aPort},
      {"proxyUsername", "pxu", "proxyUsername", "server.proxy.username", "Proxy server username"},
      {"proxyPassword", "pxpw", "proxyPassword", "server.proxy.password", "Proxy server password"},
      {"proxyBypass", "pxb", "proxyBypass", "server.proxy.bypass",
       "A regular expression defining hosts for which the proxy should be bypassed, e.g. "
       R"("localhost|127\.0\.0\.1|192\.168\.0\.\d+". Can also be an empty string to disable proxy bypassing.)"},
      {"acquisitionLifetime", "a", "acquisitionLifetime", "server.acquisitionLifetime",
       "Specify the acquisition lifetime in days.", between<0, 3650>},
      {"developerMode", "d", kFlag, "server.developerMode", "Activate the developer mode"},
  };
}

}  // namespace

void CStartupOptions::defineOptions(Poco::Util::OptionSet& options) {
  for (const auto& definition : definitions()) {
    Poco::Util::Option option(definition.name, definition.shortName, definition.help);
    if (definition.argument == kFlag)
      option.callback(Poco::Util::OptionCallback<CStartupOptions>(this, &CStartupOptions::handleFlag));
    else {
      // The option takes over a reference without adding one of its own.
      m_configuration.duplicate();
      option.argument(definition.argument).binding(definition.key, &m_configuration);
    }
    if (definition.makeValidator)
      option.validator(definition.makeValidator());
    options.addOption(option);
  }
}

// POCO would store the empty text for a bound flag, and then refuse to read that as a boolean.
void CStartupOptions::handleFlag(const std::string& name, const std::string&) {
  for (const auto& definition : definitions()) {
    if (definition.name == name)
      m_configuration.setBool(definition.key, true);
  }
}

IStartupOptions::OptionalText CStartupOptions::text(const char* key) const {
  return m_configuration.has(key) ? OptionalText(m_configuration.getString(key)) : std::nullopt;
}

IStartupOptions::OptionalInt CStartupOptions::number(const char* key) const {
  return m_configuration.has(key) ? OptionalInt(m_configuration.getInt(key)) : std::nullopt;
}

std::optional<IStartupOptions::Port> CStartupOptions::port(const char* key) const {
  const auto value = number(key);
  if (value && (*value < 0 || *value > std::numeric_limits<Port>::max()))
    throw Poco::SyntaxException("Not a valid port number", std::to_string(*value));
  return value;
}

bool CStartupOptions::flag(const char* key) const {
  return m_configuration.getBool(key, false);
}

}  // namespace startupOptions
