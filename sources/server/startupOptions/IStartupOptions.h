#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "shared/enumeration/ExtendedEnum.h"
#include "shared/exception/Exception.h"

namespace startupOptions {

VIRELO_ENUM_WITH_NAMES(EDatabaseEngine, ("sqlite", "postgresql"), kSqlite, kPostgresql);

/// How a value is refused, on the command line and in virelo.ini alike.
inline std::string refusal(const std::string& name, const std::string& value, const std::string& accepted) {
  return name + " = " + value + ": accepted values are " + accepted;
}

/// The settings of the command line and of virelo.ini, each with its key and its default. They don't change while the
/// server runs, and any thread may read them. A getter throws when its value is malformed.
class IStartupOptions {
public:
  using Port = std::uint16_t;
  using OptionalText = std::optional<std::string>;
  using OptionalInt = std::optional<int>;

  virtual ~IStartupOptions() = default;

  /// A level's name, or its number from 1 to 8.
  std::string getLogLevel() const;
  boost::filesystem::path getLogPath() const { return text("server.logPath").value_or("logs"); }
  /// In MiB, for the server's, plugins', interpreters' and rules' log files together.
  int getLogMaxSize() const { return number("server.logMaxSize").value_or(200); }

  Port getWebServerPortNumber() const { return port("server.port").value_or(8080); }
  Port getSSLWebServerPortNumber() const { return port("server.SSLport").value_or(443); }
  bool getUseSSL() const { return flag("server.useSSL"); }
  std::string getWebServerIPAddress() const { return text("server.ip").value_or("0.0.0.0"); }
  std::string getWebServerInitialPath() const { return text("server.www").value_or("www"); }
  bool getAllowExternalAccess() const { return flag("server.allowExternalAccess"); }
  /// The names by which browsers may reach the server besides its addresses, "localhost" and the machine's name,
  /// separated by commas or blanks.
  std::string getAllowedHosts() const { return text("server.allowedHosts").value_or(""); }
  /// The failed logins from one address before it has to wait.
  int getLoginAttempts() const { return number("server.loginAttempts").value_or(5); }
  bool getNoPasswordFlag() const { return flag("server.noPassword"); }
  bool getNoWebServerCacheFlag() const { return flag("server.noWebServerCache"); }
  /// In bytes.
  int getMaximumBodySize() const { return number("server.maximumBodySize").value_or(1024 * 1024); }
  /// In bytes: what the bodies of all the requests under way may hold at once.
  int getBodyBudget() const { return number("server.bodyBudget").value_or(8 * 1024 * 1024); }
  /// In seconds.
  int getRequestDeadline() const { return number("server.requestDeadline").value_or(5); }

  EDatabaseEngine getDatabaseEngine() const { return member<EDatabaseEngine>("server.databaseEngine"); }
  std::string getDatabaseSqliteFile() const { return text("server.sqlite.databasePath").value_or("virelo.db3"); }

  std::string getDatabasePostgresqlHost() const { return text("server.pgsql.host").value_or("127.0.0.1"); }
  unsigned getDatabasePostgresqlPort() const { return port("server.pgsql.port").value_or(5432); }
  std::string getDatabasePostgresqlDbName() const { return lowerCase(text("server.pgsql.dbname").value_or("virelo")); }
  std::string getDatabasePostgresqlLogin() const { return text("server.pgsql.login").value_or(""); }
  std::string getDatabasePostgresqlPassword() const { return text("server.pgsql.password").value_or(""); }
  OptionalText getDatabasePostgresqlHostAddr() const { return text("server.pgsql.hostaddr"); }
  OptionalInt getDatabasePostgresqlConnectTimeout() const { return number("server.pgsql.connect-timeout"); }
  OptionalText getDatabasePostgresqlClientEncoding() const { return text("server.pgsql.client-encoding"); }
  OptionalText getDatabasePostgresqlOptions() const { return text("server.pgsql.options"); }
  OptionalInt getDatabasePostgresqlKeepAlives() const { return number("server.pgsql.keep-alives"); }
  OptionalInt getDatabasePostgresqlKeepAlivesIdle() const { return number("server.pgsql.keep-alives-idle"); }
  OptionalInt getDatabasePostgresqlKeepAlivesInterval() const { return number("server.pgsql.keep-alives-interval"); }
  OptionalInt getDatabasePostgresqlKeepAlivesCount() const { return number("server.pgsql.keep-alives-count"); }
  OptionalText getDatabasePostgresqlSslMode() const { return text("server.pgsql.ssl-mode"); }
  OptionalInt getDatabasePostgresqlRequireSsl() const { return number("server.pgsql.require-ssl"); }
  OptionalInt getDatabasePostgresqlSslCompression() const { return number("server.pgsql.ssl-compression"); }
  OptionalText getDatabasePostgresqlSslCert() const { return text("server.pgsql.ssl-cert"); }
  OptionalText getDatabasePostgresqlSslKey() const { return text("server.pgsql.ssl-key"); }
  OptionalText getDatabasePostgresqlSslRootCert() const { return text("server.pgsql.ssl-root"); }
  OptionalText getDatabasePostgresqlSslRevocationList() const { return text("server.pgsql.ssl-revocation"); }
  OptionalText getDatabasePostgresqlRequirePeer() const { return text("server.pgsql.require-peer"); }
  OptionalText getDatabasePostgresqlKerberos() const { return text("server.pgsql.kerberos"); }
  OptionalText getDatabasePostgresqlGssLib() const { return text("server.pgsql.gss-lib"); }
  OptionalText getDatabasePostgresqlService() const { return text("server.pgsql.service"); }

  OptionalText getProxyHost() const { return text("server.proxy.host"); }
  std::optional<Port> getProxyPort() const { return port("server.proxy.port"); }
  OptionalText getProxyUsername() const { return text("server.proxy.username"); }
  OptionalText getProxyPassword() const { return text("server.proxy.password"); }
  OptionalText getProxyBypassRegex() const { return text("server.proxy.bypass"); }

  std::string getPluginsPath() const { return text("server.pluginsPath").value_or("plugins"); }
  std::string getScriptInterpretersPath() const {
    return text("server.scriptInterpretersPath").value_or("scriptInterpreters");
  }
  std::string getBackupPath() const { return text("server.backupPath").value_or("backups"); }

  /// The site delivers code, so the default is a name that nobody can register.
  std::string getUpdateSite() const {
    return text("server.updateSite").value_or("http://updates.virelo.invalid/downloads/update/");
  }

  /// In days.
  int getAcquisitionLifetime() const { return number("server.acquisitionLifetime").value_or(30); }
  /// In MiB, on the file system of the SQLite file.
  int getFreeSpaceFloor() const { return number("server.freeSpaceFloor").value_or(32); }
  bool getDeveloperMode() const { return flag("server.developerMode"); }

private:
  /// The value of a key, if it is set; a flag that is not set is false.
  virtual OptionalText text(const char* key) const = 0;
  virtual OptionalInt number(const char* key) const = 0;
  virtual std::optional<Port> port(const char* key) const = 0;
  virtual bool flag(const char* key) const = 0;
  /// The text of a refusal of a value as it is read. Only virelo.ini's can be: the command line refuses its own as it
  /// reads them.
  virtual std::string refused(const char* key, const std::string& value, const std::string& accepted) const = 0;

  /// The enum's first value when the key is not set.
  template <typename Enum>
  Enum member(const char* key) const {
    const auto name = text(key);
    if (!name)
      return Enum();
    if (!Enum::isDefined(*name))
      throw shared::exception::COutOfRange(refused(key, *name, Enum::joinStrings(", ")));
    return Enum(*name);
  }

  static std::string lowerCase(std::string text) {
    for (auto& letter : text)
      letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return text;
  }
};

}  // namespace startupOptions
