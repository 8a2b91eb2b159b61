/*
 * Feeds values to the server's options and reads them back through the getters, with no command
 * line or ini file on disk for most checks. The fixture collects the option definitions in a set;
 * give() passes a value through an option's validator, then its callback or configuration key, and
 * the getters of the same object read the result. Other tests set keys directly in the in-memory
 * configuration, as an ini file would, and expect the getter itself to refuse a malformed value.
 * The last test parses the shipped ini with its commented settings switched on and checks which
 * keys and sections are reported as unknown.
 */
#include <fstream>
#include <regex>
#include <sstream>

#include <Poco/Util/IniFileConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/Validator.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/startupOptions/StartupOptions.h"
#include "shared/exception/Exception.h"

namespace {

using startupOptions::EDatabaseEngine;

class StartupOptions : public testing::Test {
protected:
  StartupOptions() { m_options.defineOptions(m_definitions); }

  /// What POCO's application does with "--name=value".
  void give(const std::string& name, const std::string& value = "") {
    const auto& option = m_definitions.getOption(name);
    // Validation comes before any storing, so a refused value leaves the configuration as it was.
    if (option.validator())
      option.validator()->validate(option, value);
    if (option.callback())
      option.callback()->invoke(name, value);
    else
      option.config()->setString(option.binding(), value);
  }

  // Has to stay declared before m_options, whose initialiser dereferences it; the constructor's
  // body then finds all three members built.
  Poco::AutoPtr<Poco::Util::MapConfiguration> m_configuration{new Poco::Util::MapConfiguration};
  startupOptions::CStartupOptions m_options{*m_configuration};
  Poco::Util::OptionSet m_definitions;
};

TEST_F(StartupOptions, ValidateTheirArguments) {
  // The numeric rows sit on the edges of the accepted ranges: port takes 65535 and refuses 0,
  // freeSpaceFloor takes 0 and refuses -1. The words show how case counts: databaseEngine accepts
  // the mixed-case PostgreSQL, while logLevel refuses Debug and the SSL mode refuses Require.
  const struct {
    const char *name, *good, *bad;
  } cases[] = {{"port", "65535", "0"},
               {"acquisitionLifetime", "0", "3651"},
               {"freeSpaceFloor", "0", "-1"},
               {"webServerIp", "192.168.001.010", "256.0.0.1"},
               {"webServerPath", "/", "/no/such/folder"},
               {"logLevel", "none", "Debug"},
               {"logMaxSize", "1", "0"},
               {"databaseEngine", "PostgreSQL", "mysql"},
               {"databasePostgresqlDbKeepAlives", "1", "2"},
               {"databasePostgresqlDbSslMode", "verify-full", "Require"}};
  for (const auto& [name, good, bad] : cases) {
    // The good value also proves that the name exists. For an unknown name getOption throws an
    // UnknownOptionException, which is an OptionException too, so the next check alone would pass
    // on a misspelt name.
    EXPECT_NO_THROW(give(name, good)) << name;
    EXPECT_THROW(give(name, bad), Poco::Util::OptionException) << name;
  }
}

TEST_F(StartupOptions, ReachTheirGetters) {
  // Nothing has been given yet: the flag, the proxy port and the SSL mode must all convert to
  // false, and one expectation covers the three.
  EXPECT_FALSE(m_options.getNoPasswordFlag() || m_options.getProxyPort() || m_options.getDatabasePostgresqlSslMode());
  EXPECT_EQ(m_options.getLogMaxSize(), 200);
  give("noPassword");
  give("proxyPort", "3128");
  give("databaseEngine", "POSTGRESQL");
  give("databasePostgresqlDbName", "MyBase");
  give("databasePostgresqlDbConnectTimeout", "10");
  give("logMaxSize", "4");

  EXPECT_TRUE(m_options.getNoPasswordFlag());
  EXPECT_FALSE(m_options.getDeveloperMode());
  EXPECT_EQ(m_options.getProxyPort(), 3128);
  EXPECT_EQ(m_options.getDatabaseEngine(), EDatabaseEngine::kPostgresql);
  // MyBase was given, so the name is folded to lower case on its way to the getter.
  EXPECT_EQ(m_options.getDatabasePostgresqlDbName(), "mybase");
  EXPECT_EQ(m_options.getDatabasePostgresqlConnectTimeout(), 10);
  // The same object answered 200 before the option was given, so the getter has to look the value
  // up at each call and not keep its first answer.
  EXPECT_EQ(m_options.getLogMaxSize(), 4);
}

TEST_F(StartupOptions, TheLibpqOnesDescribeTheirParameterAndSayWhereItIsDocumented) {
  constexpr auto kFirstWords = "Specify PotgreSQL database";
  // The raw strings hand \n and \( to the regex engine unchanged. The closing $ demands that the
  // footer ends the help text, since regex_search alone would accept it anywhere.
  const std::regex footer(
      R"(\n\(libpq's connection parameter [a-z_]+, under "Parameter Key Words" in libpq's chapter of )"
      R"(the PostgreSQL documentation\)$)");
  int count = 0;
  for (const auto& option : m_definitions) {
    // rfind with position 0 can only match at the very start, which makes it a test for a prefix.
    if (option.fullName().rfind("databasePostgresql", 0) != 0)
      continue;
    ++count;
    const auto& help = option.description();
    EXPECT_EQ(help.rfind(kFirstWords, 0), 0U) << help;
    EXPECT_TRUE(std::regex_search(help, footer)) << help;
    // 11 is the length of the marker "database). ", so the description starts right after it.
    const auto description = help.substr(help.find("database). ") + 11);
    // Asks for more than 40 characters of description ahead of the footer. A help text without a
    // footer would give npos and pass here; the regex above is what catches it.
    EXPECT_GT(description.find("\n(libpq's"), 40U) << help;
  }
  // Keeps the loop from passing on no option at all. The number has to follow when a
  // databasePostgresql option is added or removed.
  EXPECT_EQ(count, 24);

  const auto& sslMode = m_definitions.getOption("databasePostgresqlDbSslMode").description();
  std::size_t at = sslMode.find("There are six modes:\n");
  for (const auto* mode : {"disable", "allow", "prefer(default)", "require", "verify-ca", "verify-full"}) {
    // Each search starts where the previous mode was found, so the modes must be listed in this
    // order. Once one is not found, at is npos and the searches after it fail as well.
    at = sslMode.find(std::string("\n  ") + mode + " : ", at);
    EXPECT_NE(at, std::string::npos) << mode;
  }
}

TEST_F(StartupOptions, ThrowForAMalformedValueOfTheIniFile) {
  for (const auto* port : {"70000", "-1", "", "http"}) {
    m_configuration->setString("server.SSLport", port);
    EXPECT_THROW(m_options.getSSLWebServerPortNumber(), Poco::SyntaxException) << port;
  }
  // As the command line would refuse them: a limit of 0 would empty the logs every minute, or refuse every body.
  const std::pair<const char*, int (startupOptions::IStartupOptions::*)() const> outOfRange[] = {
      {"server.logMaxSize", &startupOptions::IStartupOptions::getLogMaxSize},
      {"server.maximumBodySize", &startupOptions::IStartupOptions::getMaximumBodySize},
      {"server.bodyBudget", &startupOptions::IStartupOptions::getBodyBudget},
      {"server.requestDeadline", &startupOptions::IStartupOptions::getRequestDeadline},
  };
  // The pointers are to members of the interface, and the call still reaches the implementation by
  // virtual dispatch. The parentheses around m_options.*getter are needed because a call binds
  // tighter than .* does.
  for (const auto& [key, getter] : outOfRange) {
    m_configuration->setInt(key, 0);
    EXPECT_THROW((m_options.*getter)(), Poco::SyntaxException) << key;
  }
  // With the 0 refused in the loop above, 11 refused and 10 accepted put the upper end of the
  // deadline at 10.
  m_configuration->setInt("server.requestDeadline", 11);
  EXPECT_THROW(m_options.getRequestDeadline(), Poco::SyntaxException);
  m_configuration->setInt("server.requestDeadline", 10);
  EXPECT_EQ(m_options.getRequestDeadline(), 10);
  // An unknown engine name raises the project's own COutOfRange, not the Poco::SyntaxException of
  // the numeric settings.
  m_configuration->setString("server.databaseEngine", "oracle");
  EXPECT_THROW(m_options.getDatabaseEngine(), shared::exception::COutOfRange);
}

TEST_F(StartupOptions, AMalformedValueOfTheIniFileIsRefusedNamingTheFileAndTheKey) {
  // These two keys make up the file name that the messages quote: "/opt/virelo/" followed by
  // "virelo" and ".ini".
  m_configuration->setString("application.configDir", "/opt/virelo/");
  m_configuration->setString("application.baseName", "virelo");
  // Turns the outcome of a getter into text: the description of the exception, or "accepted" when
  // nothing was thrown. Both kinds of result can then be compared in the same way.
  const auto refusal = [](const auto& read) {
    try {
      read();
    } catch (const std::exception& exception) {
      return shared::exception::describe(exception);
    }
    return std::string("accepted");
  };
  for (const auto* level : {"Debug", "7", "none"}) {  // as the file has always taken them
    m_configuration->setString("server.logLevel", level);
    EXPECT_EQ(refusal([&] { m_options.getLogLevel(); }), "accepted") << level;
  }
  m_configuration->setString("server.logLevel", "loud");
  EXPECT_EQ(refusal([&] { m_options.getLogLevel(); }),
            "Out of range /opt/virelo/virelo.ini: server.logLevel = loud: accepted values are none, fatal, critical, "
            "error, warning, notice, information, debug, trace");
  m_configuration->setString("server.useSSL", "maybe");
  EXPECT_THAT(refusal([&] { m_options.getUseSSL(); }),
              testing::StartsWith("Syntax error: /opt/virelo/virelo.ini: server.useSSL = maybe: accepted values"));
  m_configuration->setString("server.port", "0");
  EXPECT_THAT(refusal([&] { m_options.getWebServerPortNumber(); }),
              testing::StartsWith("Syntax error: /opt/virelo/virelo.ini: server.port = 0: accepted values"));
}

/// The shipped virelo.ini with every setting that it shows given, and what follows it.
Poco::AutoPtr<Poco::Util::IniFileConfiguration> shippedIniWith(const std::string& more) {
  std::ifstream shipped(VIRELO_SHIPPED_INI);
  std::string text, line;
  while (std::getline(shipped, line)) {
    // A line such as ";port = 1" loses its semicolon and becomes a live setting. The search for "
    // =" comes first, so front() is not reached for an empty line.
    if (line.find(" =") != std::string::npos && line.front() == ';')
      text += line.substr(1) + "\n";
    else if (line.rfind(";   ", 0) == 0) {  // the settings that have no default are listed by name
      std::istringstream names(line.substr(1));
      for (std::string name; names >> name;)
        text += name + " = 1\n";
    } else
      text += line + "\n";
  }
  // An ini that could not be opened would give an empty text and make the test below meaningless.
  // EXPECT is used because ASSERT returns without a value, which a function with a result does not
  // allow.
  EXPECT_GT(text.size(), 2000U);
  std::istringstream ini(text + more);
  // The configuration parses the stream while it is constructed, so the local stream may go out of
  // scope afterwards.
  return new Poco::Util::IniFileConfiguration(ini);
}

TEST(UnknownSettings, AreTheMistypedKeysAndSectionsOfTheFileAndNoneThatItShows) {
  // LogLevel is not among the unknown keys expected below, so keys are compared without regard to
  // case. The key whatever in the application section is not reported either, and the unknown
  // section sever is reported once by its name, without its port.
  auto ini = shippedIniWith(
      "[server]\nprot = 1\nLogLevel = debug\npgsql.prt = 2\n[sever]\nport = 3\n"
      "[openSSL.server]\ncertificatFile = a\n[application]\nwhatever = 4\n");
  const auto unknown = startupOptions::CStartupOptions(*ini).unknownSettings();
  EXPECT_THAT(unknown.keys,
              testing::UnorderedElementsAre("server.prot", "server.pgsql.prt", "openSSL.server.certificatFile"));
  EXPECT_THAT(unknown.sections, testing::ElementsAre("sever"));

  // A key that stands before any section is reported under its bare name.
  std::istringstream alone("prot = 1\n");
  Poco::AutoPtr<Poco::Util::IniFileConfiguration> withoutSection(new Poco::Util::IniFileConfiguration(alone));
  EXPECT_THAT(startupOptions::CStartupOptions(*withoutSection).unknownSettings().keys, testing::ElementsAre("prot"));
}

}  // namespace
