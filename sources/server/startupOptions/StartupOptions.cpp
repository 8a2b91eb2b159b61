/*
 * Defines the server's options and reads their values from one POCO configuration, which the
 * command line and virelo.ini both feed. The table in definitions() ties an option's names to its
 * key, help and check; defineOptions hands it to POCO, and rangeOf and knownKeys consult it again
 * later. POCO checks command line values while parsing, whereas a value from the file is checked
 * when its getter asks for it, and a refusal then names the file and the key. unknownSettings goes
 * through the configuration the other way, looking for keys that the server does not know.
 */
#include "server/startupOptions/StartupOptions.h"

#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <variant>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/RegExpValidator.h>

#include "server/startupOptions/Validators.h"

namespace startupOptions {
namespace {

using Poco::Util::Validator;

/// Whole numbers, as the command line and virelo.ini both take them.
struct Range {
  // Both ends belong to the range.
  int lowest;
  int highest;

  bool contains(int value) const { return lowest <= value && value <= highest; }
  // Ends the sentence that refusal() begins: for between<1, 10> it gives "whole numbers from 1 to
  // 10".
  std::string accepted() const {
    return "whole numbers from " + std::to_string(lowest) + " to " + std::to_string(highest);
  }
};

// Makes a range a constant that can be written in place, as between<1, 1000> is in the table
// below.
template <int Lowest, int Highest>
constexpr Range between{Lowest, Highest};

// Port 0 is left out, as it would ask the system for a free port instead of naming one.
constexpr auto aPort = between<1, 65535>;
// Zero is allowed here and refused by aSize below. Use this one where zero has a meaning, such as
// the system's default for the keepalive settings.
constexpr auto aCount = between<0, std::numeric_limits<int>::max()>;
constexpr auto aSwitch = between<0, 1>;
constexpr auto aSize = between<1, std::numeric_limits<int>::max()>;

// Returns a new validator at each call, which then belongs to the option that receives it, like
// those of the functions below. Each of the four parts matches 0 to 255: 192 fits the third
// alternative and 249 the second, while 256 fits none. Names such as localhost and IPv6 addresses
// are refused.
Validator* anAddress() {
  const std::string number = "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)";
  return new Poco::Util::RegExpValidator("^" + number + "\\." + number + "\\." + number + "\\." + number + "$");
}

// Used in the option's help and in the refusal of getLogLevel. The expression in aLevel holds the
// same nine names, so a change to one list needs the same change in the other.
constexpr const char* kLevels = "none, fatal, critical, error, warning, notice, information, debug, trace";

Validator* aLevel() {
  return new Poco::Util::RegExpValidator(R"(^\b(none|trace|debug|notice|information|warning|error|fatal|critical)\b$)");
}

Validator* anExistingPath() {
  return new CMustExistPathValidator;
}

// Takes the accepted names from the enumeration itself, as the help text does, so a new engine
// needs no change here.
Validator* anEngine() {
  return new CEnumValidator<EDatabaseEngine>;
}

// The same six modes that the help of sslmode explains below.
Validator* anSslMode() {
  return new CListValidator({"disable", "allow", "prefer", "require", "verify-ca", "verify-full"});
}

/// What libpq's documentation says of its connection parameters, in short, and where it says more.
std::string libpqDescription(const std::string& parameter) {
  // Built once, at the first call, although definitions() asks for these texts each time it runs.
  // The keys are libpq's own parameter names, which differ from the option names and from the keys
  // of virelo.ini.
  static const std::map<std::string, std::string> descriptions{
      {"host",
       "Name of the host to connect to. A name that begins with a slash is the directory of a Unix-domain socket "
       "instead. Without this option the server connects to 127.0.0.1."},
      {"hostaddr",
       "Numeric IP address of the host to connect to (IPv4 as in 172.28.40.9, or IPv6 where the machine supports "
       "it). It saves a host name lookup. How host and hostaddr go together:\n"
       "  1/ host alone: the name is looked up, and the connection goes to the address found.\n"
       "  2/ hostaddr alone: no lookup is made; authentication methods that need a host name (Kerberos, GSSAPI, "
       "SSL with verify-full) then fail.\n"
       "  3/ both: the connection goes to hostaddr, and host is the name that authentication, the SSL certificate "
       "check and the password file use; a host that names another machine makes these fail.\n"
       "Without either, libpq connects through a local Unix-domain socket. See \"The Password File\" in libpq's "
       "chapter of the PostgreSQL documentation."},
      {"port",
       "Port number to connect to at the server host, or the file name extension of the socket for Unix-domain "
       "connections. Without this option the server uses 5432."},
      {"dbname",
       "The database name, which the server takes in lower case; without this option, virelo. How it stands in a "
       "connection string: see \"Connection Strings\" in libpq's chapter of the PostgreSQL documentation."},
      {"user", "PostgreSQL user name to connect as; by default the name of the operating-system user of the server."},
      {"password", "Password to be used if the server demands password authentication."},
      {"connect_timeout",
       "Maximum time to wait while connecting, in seconds. Zero, or none, means to wait for ever. A time below 2 "
       "seconds is not recommended."},
      {"client_encoding",
       "Sets the server's client_encoding parameter for this connection. The value auto takes the encoding from the "
       "locale of the server's environment."},
      {"options",
       "Command-line options sent to the server when the connection starts: -c geqo=off, for example, sets the "
       "session's value of geqo to off. Blanks within a value are escaped with a backslash. See \"Server "
       "Configuration\" in the PostgreSQL documentation for the options there are."},
      {"keepalives",
       "Whether client-side TCP keepalives are used: 1, the default, for on and 0 for off. Ignored for "
       "Unix-domain sockets."},
      {"keepalives_idle",
       "Number of seconds of inactivity after which TCP sends a keepalive message to the server. Zero uses the "
       "system's default. Ignored for Unix-domain sockets, or when keepalives are off."},
      {"keepalives_interval",
       "Number of seconds after which a keepalive message that the server has not acknowledged is sent again. Zero "
       "uses the system's default. Ignored for Unix-domain sockets, or when keepalives are off."},
      {"keepalives_count",
       "Number of keepalives that may be lost before the connection to the server is taken for dead. Zero uses the "
       "system's default. Ignored for Unix-domain sockets, or when keepalives are off."},
      {"sslmode",
       "Whether, or with what priority, a secure SSL TCP/IP connection is negotiated with the server. There are six "
       "modes:\n"
       "  disable : only try a connection without SSL\n"
       "  allow : first try a connection without SSL, and if that fails, one with SSL\n"
       "  prefer(default) : first try a connection with SSL, and if that fails, one without\n"
       "  require : only try a connection with SSL; with a root certificate file, check the server's certificate "
       "as verify-ca does\n"
       "  verify-ca : only try a connection with SSL, and check that a trusted certificate authority issued the "
       "server's certificate\n"
       "  verify-full : as verify-ca, and check that the host name asked for is the one in the certificate\n"
       "\n"
       "See \"SSL Support\" in libpq's chapter of the PostgreSQL documentation for how these modes work.\n"
       "\n"
       "sslmode is ignored for Unix-domain sockets. With a libpq built without SSL support, require, verify-ca and "
       "verify-full are an error, and allow and prefer are accepted but never try SSL."},
      {"requiressl",
       "Superseded by sslmode. 1 requires an SSL connection, as sslmode require does; 0, the default, lets the "
       "server decide, as sslmode prefer does. Only where libpq has SSL support."},
      {"sslcompression",
       "1 compresses what is sent over an SSL connection, 0 does not. Ignored without an SSL connection, and where "
       "the SSL library does not offer compression.\n"
       "\n"
       "Compression costs processor time, but can raise the throughput where the network is the bottleneck. "
       "Without it, response time and throughput improve where the processor is the limit."},
      {"sslcert",
       "File name of the client's SSL certificate, in place of the default ~/.postgresql/postgresql.crt. Ignored "
       "without an SSL connection."},
      {"sslkey",
       "Where the secret key of the client's certificate is: a file name, in place of the default "
       "~/.postgresql/postgresql.key, or engine:key for a key of an external engine. Ignored without an SSL "
       "connection."},
      {"sslrootcert",
       "Name of a file of SSL certificate authority certificates. If the file exists, the server's certificate is "
       "checked to be signed by one of them. The default is ~/.postgresql/root.crt."},
      {"sslcrl",
       "File name of the SSL certificate revocation list. If the file exists, a server certificate listed in it is "
       "refused. The default is ~/.postgresql/root.crl."},
      {"requirepeer",
       "The operating-system user name that the server must run as, such as postgres. Over a Unix-domain socket, "
       "libpq refuses to connect to a server of another user; this authenticates the server to the client. Ignored "
       "for TCP connections. See \"Peer Authentication\" in the PostgreSQL documentation."},
      {"krbsrvname",
       "Kerberos service name to use with Kerberos or GSSAPI authentication. It must match the service name of the "
       "server's configuration. See \"Kerberos Authentication\" and \"GSSAPI Authentication\" in the PostgreSQL "
       "documentation."},
      {"gsslib",
       "GSS library to use for GSSAPI authentication, on Windows only: gssapi uses the GSSAPI library in place of "
       "the default SSPI."},
      {"service",
       "Service name to use for further parameters: the name of a service in pg_service.conf, which keeps the "
       "connection parameters in one place. See \"The Connection Service File\" in libpq's chapter of the "
       "PostgreSQL documentation."},
  };
  // Throws std::out_of_range for a name that is not in the map. Since definitions() asks for all
  // its texts at each call, a misspelt parameter shows at the first use of the table.
  return descriptions.at(parameter);
}

/// The help of an option that sets one of libpq's connection parameters.
std::string libpq(const std::string& subject, const std::string& parameter) {
  // The second argument is libpq's name, and is both looked up and printed:
  // databasePostgresqlDbLogin, for example, passes "user", so its help points to the parameter
  // that the PostgreSQL documentation describes.
  return "Specify PotgreSQL database" + subject + " (only for postgresql database). " + libpqDescription(parameter) +
         "\n(libpq's connection parameter " + parameter +
         ", under \"Parameter Key Words\" in libpq's chapter of the PostgreSQL documentation)";
}

// Stands in the argument column for an option that takes no value. defineOptions compares the
// pointer with it, so an empty string would not do in its place.
constexpr const char* kFlag = nullptr;

using Check = std::variant<std::monostate, Range, Validator* (*)()>;

// One option. The name and the short name are for the command line, the key is where the value
// lives in the configuration, and with it the name of the setting in virelo.ini. The help is a
// std::string because some texts are put together at run time.
struct Definition {
  const char* name;
  const char* shortName;
  const char* argument;  // or kFlag
  const char* key;
  std::string help;
  // Empty means that any text is accepted. A Range serves twice, for the command line and for
  // reading the file. A function makes a validator for the command line; it is a function, and not
  // a validator, because the table is built many times and only defineOptions needs the object.
  Check check = {};
};

// Builds the whole table afresh at each call, so pointers into it must not outlive the result. The
// key must be spelt as the getters of IStartupOptions spell it, since rangeOf compares exactly:
// with another spelling a number would lose its range. An option added here becomes known to
// unknownSettings by itself, whereas a setting that only the file gives belongs in knownKeys.
// Defaults named in the help are those of the getters and have to be changed in both places.
std::vector<Definition> definitions() {
  return {
      {"port", "p", "port", "server.port", "set the web server port number", aPort},
      {"webServerIp", "i", "ip", "server.ip",
       "Use a specific web server ip address. Use 0.0.0.0 to accepts connections via all interfaces.", anAddress},
      {"webServerPath", "w", "www", "server.www", "Use a specific path for web server", anExistingPath},
      {"noWebServerCache", "N", kFlag, "server.noWebServerCache", "Disable the WebServer cache feature."},
      {"maximumBodySize", "mbs", "bytes", "server.maximumBodySize",
       "The largest request body that the REST services accept, in bytes (1048576 by default).", aSize},
      {"bodyBudget", "bb", "bytes", "server.bodyBudget",
       "The bytes that the bodies of all the requests under way may hold at once (8388608 by default).", aSize},
      {"requestDeadline", "rd", "seconds", "server.requestDeadline",
       "The seconds in which a web client must send the head of its request, and then its body (5 by default).",
       between<1, 10>},
      {"allowExternalAccess", "ex", kFlag, "server.allowExternalAccess",
       "Allow external access (required for mobile app access)"},
      {"allowedHosts", "ah", "names", "server.allowedHosts",
       "Other names than the machine's own by which browsers reach the server (a DNS name of the house, the name "
       "that a reverse proxy passes on), separated by commas. Without external access, a request for any other name "
       "is refused."},
      {"loginAttempts", "la", "count", "server.loginAttempts",
       "The failed logins from one address after which its next login waits, 1 s and then twice as long after each "
       "further failure (5 by default).",
       between<1, 1000>},
      {"logLevel", "l", "level", "server.logLevel", std::string("set log level, accepted values are : ") + kLevels,
       aLevel},
      {"logPath", "lp", "logPath", "server.logPath", "Use a specific path for logs"},
      {"logMaxSize", "lm", "MiB", "server.logMaxSize",
       "Keep all log files together under this size in MiB, removing the oldest first (200 by default)",
       between<1, 1048576>},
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
      {"freeSpaceFloor", "fsf", "freeSpaceFloor", "server.freeSpaceFloor",
       "MiB kept free on the disk of the SQLite database: below, new values are refused.", aCount},
      {"developerMode", "d", kFlag, "server.developerMode", "Activate the developer mode"},
  };
}

// Gives nothing both for a key without a row, such as server.SSLport, and for a row without a
// range; number() and port() then use a wide range of their own. The range is returned as a copy
// because the table is gone once the loop ends.
std::optional<Range> rangeOf(std::string_view key) {
  for (const auto& definition : definitions()) {
    // Compares the characters, not the pointers, since one side is a string_view.
    if (definition.key == key)
      if (const auto* range = std::get_if<Range>(&definition.check))
        return *range;
  }
  return std::nullopt;
}

// The frame names the file after the executable, in the folder where it found it.
std::string refusedInFile(const Poco::Util::AbstractConfiguration& configuration, const char* key,
                          const std::string& value, const std::string& accepted) {
  // If the folder is /etc/virelo, the base name virelo and server.port is 0, the text is
  // "/etc/virelo/virelo.ini: server.port = 0: accepted values are whole numbers from 1 to 65535".
  // The two defaults keep the message usable when the application's properties are not set.
  const auto file = boost::filesystem::path(configuration.getString("application.configDir", "")) /
                    (configuration.getString("application.baseName", "virelo") + ".ini");
  return file.string() + ": " + refusal(key, value, accepted);
}

// Has three outcomes: nothing for a key that is not set, so that the getter can apply its default;
// the number, if it lies in the range; an exception for all else. A bad value is therefore never
// replaced by the default in silence.
IStartupOptions::OptionalInt whole(const Poco::Util::AbstractConfiguration& configuration, const char* key,
                                   const Range& range) {
  if (!configuration.has(key))
    return std::nullopt;
  // Two failures share the throw below. With a port range of 1 to 65535, 70000 is read but fails
  // contains, and "80a" makes getInt throw; the empty catch lets that case fall through too.
  try {
    if (const auto value = configuration.getInt(key); range.contains(value))
      return value;
  } catch (const Poco::SyntaxException&) {
  }
  // Reads the setting again as text, so the message shows what was written even where it is no
  // number.
  throw Poco::SyntaxException(refusedInFile(configuration, key, configuration.getString(key), range.accepted()));
}

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char can have for letters beyond ASCII.
std::string folded(std::string text) {
  for (auto& letter : text)
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  return text;
}

/// In lower case, as virelo.ini's keys are compared without regard to it.
const std::set<std::string>& knownKeys() {
  // Filled once, at the first call, and only read afterwards. All entries are folded, so a key
  // must go through folded() before it is looked up: "server.SSLport" is stored as
  // "server.sslport".
  static const auto known = [] {
    std::set<std::string> keys;
    for (const auto& definition : definitions())
      keys.insert(folded(definition.key));
    // The settings that only virelo.ini gives.
    for (const auto* key : {"server.SSLport", "server.useSSL", "server.pluginsPath", "server.scriptInterpretersPath",
                            "server.backupPath", "server.updateSite"})
      keys.insert(folded(key));
    // What POCO's SSL manager reads for the server's HTTPS.
    for (const auto* key : {"privateKeyFile",
                            "certificateFile",
                            "caConfig",
                            "verificationMode",
                            "verificationDepth",
                            "loadDefaultCAFile",
                            "cipherList",
                            "preferServerCiphers",
                            "privateKeyPassphraseHandler.name",
                            "privateKeyPassphraseHandler.options.password",
                            "invalidCertificateHandler.name",
                            "cacheSessions",
                            "sessionIdContext",
                            "sessionCacheSize",
                            "sessionTimeout",
                            "extendedVerification",
                            "requireTLSv1",
                            "requireTLSv1_1",
                            "requireTLSv1_2",
                            "requireTLSv1_3",
                            "disableProtocols",
                            "dhParamsFile",
                            "ecdhCurve"})
      keys.insert(folded(std::string("openSSL.server.") + key));
    return keys;
  }();
  return known;
}

// Expects a folded name. POCO's Application puts its own properties under application and system,
// and its logging is configured under logging, so these keys are no settings of the server and
// must not be reported as unknown.
bool isFrameRoot(const std::string& root) {
  return root == "application" || root == "system" || root == "logging";
}

/// Every key under this one that holds a value, in the configuration's order.
void collectLeaves(const Poco::Util::AbstractConfiguration& configuration, const std::string& key,
                   std::vector<std::string>& leaves) {
  // A key may hold a value and have children as well, so having one does not end the search for
  // the other.
  if (configuration.has(key))
    leaves.push_back(key);
  Poco::Util::AbstractConfiguration::Keys children;
  // POCO gives the bare names of the direct children, so the full key is put together again for
  // the recursion. From "server", the child "pgsql" leads to "server.pgsql" and its child "host"
  // to the leaf "server.pgsql.host".
  configuration.keys(key, children);
  for (const auto& child : children)
    collectLeaves(configuration, key + "." + child, leaves);
}

}  // namespace

// Registers each row with POCO. An option with an argument is bound to its key, so POCO stores the
// value itself; a flag has no value to store and calls handleFlag instead.
void CStartupOptions::defineOptions(Poco::Util::OptionSet& options) {
  for (const auto& definition : definitions()) {
    Poco::Util::Option option(definition.name, definition.shortName, definition.help);
    if (definition.argument == kFlag)
      option.callback(Poco::Util::OptionCallback<CStartupOptions>(this, &CStartupOptions::handleFlag));
    else {
      // The option takes over a reference without adding one of its own.
      m_configuration.duplicate();
      // The binding writes into the same m_configuration that the getters read, which is how a
      // value from the command line reaches them.
      option.argument(definition.argument).binding(definition.key, &m_configuration);
    }
    // Uses the range that number() and port() find through rangeOf, so both sources obey the same
    // limits. A row without a check matches neither branch and gets no validator. The option takes
    // ownership of the validator, hence the bare new.
    if (const auto* range = std::get_if<Range>(&definition.check))
      option.validator(new Poco::Util::IntValidator(range->lowest, range->highest));
    else if (const auto* makeValidator = std::get_if<Validator* (*)()>(&definition.check))
      option.validator((*makeValidator)());
    options.addOption(option);
  }
}

// POCO would store the empty text for a bound flag, and then refuse to read that as a boolean.
void CStartupOptions::handleFlag(const std::string& name, const std::string&) {
  // POCO passes the full name even if the user typed the short one, so comparing with the name
  // column is enough. The stored true is what flag() reads back under the same key.
  for (const auto& definition : definitions()) {
    if (definition.name == name)
      m_configuration.setBool(definition.key, true);
  }
}

IStartupOptions::OptionalText CStartupOptions::text(const char* key) const {
  // Keeps a setting that is absent apart from one that is present but empty: only the first lets
  // the getter's value_or apply its default.
  return m_configuration.has(key) ? OptionalText(m_configuration.getString(key)) : std::nullopt;
}

// The command line checks its arguments as it reads them; virelo.ini gets the same check when a value is read.
IStartupOptions::OptionalInt CStartupOptions::number(const char* key) const {
  // server.logMaxSize, for example, is held to 1 to 1048576 by its row in the table. A key without
  // a range there may be any int, but must still be a whole number.
  return whole(m_configuration, key,
               rangeOf(key).value_or(Range{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}));
}

std::optional<IStartupOptions::Port> CStartupOptions::port(const char* key) const {
  // Both the ranges in the table and the fallback end at 65535, so the int that whole() returns
  // fits into the 16 bits of Port without loss. A port option with a wider range would break that.
  return whole(m_configuration, key, rangeOf(key).value_or(Range{0, std::numeric_limits<Port>::max()}));
}

bool CStartupOptions::flag(const char* key) const {
  try {
    // A key that is not set counts as false. Among whole numbers, 0 is false and any other is
    // true.
    return m_configuration.getBool(key, false);
  } catch (const Poco::SyntaxException&) {
    // POCO's own message is replaced by one that names the file, the key, the text found and the
    // words that getBool understands.
    throw Poco::SyntaxException(
        refused(key, m_configuration.getString(key), "true, false, yes, no, on, off and whole numbers"));
  }
}

// Lets the getters of IStartupOptions, which have no access to the configuration, name the file in
// their refusals.
std::string CStartupOptions::refused(const char* key, const std::string& value, const std::string& accepted) const {
  return refusedInFile(m_configuration, key, value, accepted);
}

std::string IStartupOptions::getLogLevel() const {
  // Defined in this file although it belongs to the interface, since it needs kLevels and POCO's
  // logger.
  auto level = text("server.logLevel").value_or("information");
  try {
    // Called only for its exception: the parsed level is dropped and the text returned as it was
    // read. POCO's parser also takes the numbers 1 to 8, which aLevel does not accept on the
    // command line.
    Poco::Logger::parseLevel(level);
  } catch (const Poco::Exception&) {
    throw shared::exception::COutOfRange(refused("server.logLevel", level, kLevels));
  }
  return level;
}

// Compares what the configuration holds with knownKeys and returns the strangers in two lists. A
// section whose root is unknown is named once as a whole, so its keys don't each get an entry; a
// stray key within a known section, or outside of any section, is named by itself. Nothing is
// changed or refused here.
CStartupOptions::Unknown CStartupOptions::unknownSettings() const {
  std::set<std::string> roots;
  // Cuts each known key at its first dot: "server.pgsql.host" gives "server" and
  // "openssl.server.caconfig" gives "openssl". These two are all the roots there are.
  for (const auto& key : knownKeys())
    roots.insert(key.substr(0, key.find('.')));

  Unknown unknown;
  std::set<std::string> named;  // in lower case: a file's keys may come back in several spellings
  Poco::Util::AbstractConfiguration::Keys tops;
  m_configuration.keys(tops);
  for (const auto& top : tops) {
    // The folded root is for comparing only; top keeps the spelling of the configuration, which
    // the result shows.
    const auto root = folded(top);
    if (isFrameRoot(root))
      continue;
    std::vector<std::string> leaves;
    // Works with the full keys as they are spelt, since they go into the result; folding happens
    // at each comparison.
    collectLeaves(m_configuration, top, leaves);
    // Tells a section from a lone key. An unknown section foo with a and b has the leaves foo.a
    // and foo.b and is reported as foo. A line bar=1 outside of any section has one leaf that
    // equals top, so it goes on to the loop below and is reported as a key. A root without any
    // value yields nothing.
    if (!roots.count(root) && !leaves.empty() && (leaves.size() > 1 || leaves.front() != top)) {
      // The second member of insert's result is true only for a new entry, so Foo and foo give one
      // report, in the spelling that came first.
      if (named.insert(root).second)
        unknown.sections.push_back(top);
      // Skips the loop below, which would otherwise list each key of the section that has just
      // been named.
      continue;
    }
    for (const auto& leaf : leaves) {
      // The order of the tests matters: known keys stop at the first and never enter named. A
      // misspelt server.prot passes both and is reported once, even if it comes back as
      // Server.Prot too.
      if (!knownKeys().count(folded(leaf)) && named.insert(folded(leaf)).second)
        unknown.keys.push_back(leaf);
    }
  }
  return unknown;
}

}  // namespace startupOptions
