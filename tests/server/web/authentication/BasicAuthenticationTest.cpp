#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/dataAccessLayer/IConfigurationManager.h"
#include "server/web/authentication/BasicAuthentication.h"
#include "support/LogCapture.h"

namespace authentication {
namespace {

using shared::CDataContainer;

constexpr auto kOn = R"({"active": true, "user": "admin", "password": "5ebe2294ecd0e0f08eab7690d2a6ee69"})";  // secret
constexpr auto kOff = R"({"active": false, "user": "admin", "password": ""})";
constexpr auto kUnreadable = "the database is locked";

struct Configuration : dataAccessLayer::IConfigurationManager {
  CDataContainer getBasicAuthentication() const override { return CDataContainer(section); }
  void subscribeOnServerConfigurationChanged(Subscriber added) override { subscriber = std::move(added); }

  MOCK_METHOD(std::optional<std::string>, getExternalConfiguration, (const std::string&), (const, override));
  MOCK_METHOD(void, saveExternalConfiguration, (const std::string&, const CDataContainer&), (override));
  MOCK_METHOD(ServerConfiguration, getServerConfiguration, (), (const, override));
  MOCK_METHOD(void, saveServerConfiguration, (CDataContainer), (override));
  MOCK_METHOD(void, resetServerConfiguration, (), (override));
  MOCK_METHOD(CDataContainer, getLocation, (), (const, override));
  MOCK_METHOD(void, saveAutoDetectedLocation, (const CDataContainer&), (override));
  MOCK_METHOD(std::string, getDatabaseVersion, (), (const, override));

  std::string section;
  Subscriber subscriber;
};

class Login : public testing::Test {
protected:
  CBasicAuthentication startWith(const std::string& section, bool noPassword = false) {
    m_configuration->section = section;
    return CBasicAuthentication(m_configuration, noPassword);
  }

  void save(const std::string& section) {
    m_configuration->section = section;
    m_configuration->subscriber({});
  }

  const support::CLogCapture m_log;
  const boost::shared_ptr<Configuration> m_configuration = boost::make_shared<Configuration>();
};

TEST_F(Login, TakesTheUserInAnyCaseButOnlyTheExactPassword) {
  const auto login = startWith(kOn);
  EXPECT_TRUE(login.authenticate("ADMIN", "secret"));
  EXPECT_FALSE(login.authenticate("admin", "Secret"));
  EXPECT_FALSE(login.authenticate("guest", "secret"));
  EXPECT_FALSE(login.authenticate("admin", "5ebe2294ecd0e0f08eab7690d2a6ee69"));

  save(R"({"active": true, "user": "admin", "password": ""})");
  EXPECT_FALSE(login.authenticate("admin", ""));

  save(R"({"user": "admin", "password": ""})");
  EXPECT_TRUE(login.authenticate("anybody", ""));
}

TEST_F(Login, RefusesEverybodyWhileItsSettingsCannotBeRead) {
  const auto login = startWith(kUnreadable);
  const auto refusesEverybody = [&] { return !login.authenticate("", "") && !login.authenticate("admin", "secret"); };
  EXPECT_TRUE(refusesEverybody());
  EXPECT_TRUE(m_log.contains("Fail to extract configuration data :"));

  for (const auto* damaged : {kUnreadable, R"({"active": false})", R"({"active": {}, "user": "", "password": ""})"}) {
    save(kOn);
    ASSERT_TRUE(login.authenticate("admin", "secret"));
    save(damaged);
    EXPECT_TRUE(refusesEverybody()) << damaged;
  }

  save(kOff);
  save(kUnreadable);
  EXPECT_FALSE(login.isAuthenticationActive());
  save(R"({"active": true})");
  EXPECT_TRUE(refusesEverybody());
}

TEST_F(Login, SaysWhenNobodyCanLogIn) {
  constexpr auto kLockedOut = "Basic authentication is active without a user or a password: nobody can log in.";
  for (const auto* section : {kOn, kOff, R"({"user": "", "password": ""})"}) {
    startWith(section);
    EXPECT_FALSE(m_log.contains(kLockedOut)) << section;
  }
  for (const auto* section : {R"({"active": true, "user": "admin", "password": ""})",
                              R"({"active": true, "user": "", "password": "5ebe2294ecd0e0f08eab7690d2a6ee69"})",
                              R"({"active": true, "password": "5ebe2294ecd0e0f08eab7690d2a6ee69"})", kUnreadable}) {
    const support::CLogCapture log;
    startWith(section);
    EXPECT_TRUE(log.contains(kLockedOut)) << section;
  }
}

TEST_F(Login, IsOpenWithNoPasswordEvenThen) {
  EXPECT_TRUE(startWith(kUnreadable, /*noPassword*/ true).authenticate("anybody", ""));
}

// The clients let in before are judged again at each change of the login, and only then.
TEST_F(Login, TellsEachChangeOfItsSettingsByANewVersion) {
  const auto login = startWith(kOff);
  const auto versions = [&](const std::string& section) {
    const auto before = login.version();
    save(section);
    return login.version() - before;
  };
  EXPECT_EQ(versions(kOff), 0u);
  EXPECT_EQ(versions(kOn), 1u);
  EXPECT_EQ(versions(kOn), 0u);
  EXPECT_EQ(versions(R"({"active": true, "user": "admin", "password": "0cc175b9c0f1b6a831c399e269772661"})"), 1u);
  EXPECT_EQ(versions(R"({"active": true, "user": "root", "password": "0cc175b9c0f1b6a831c399e269772661"})"), 1u);
  EXPECT_EQ(versions(kUnreadable), 1u);
  EXPECT_EQ(versions(kOff), 1u);
  EXPECT_EQ(startWith(kOn, /*noPassword*/ true).version(), 0u);
}

TEST_F(Login, MayEndBeforeTheConfigurationManager) {
  startWith(kOn);
  save(kUnreadable);
  EXPECT_FALSE(m_log.contains("Fail to extract"));
}

}  // namespace
}  // namespace authentication
