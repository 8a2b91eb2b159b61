/*
 * Sets up what the rule tests share: a rule manager and an interpreter manager over a test
 * database, with an interpreter installed as a package on disk. The constructor installs the
 * package before it builds the managers, and a test can call restart to replace both while the
 * database and the scripts stay. Commands to plugins end in a strict mock, and place and time zone
 * are fixed. The helpers create rules and poll for their state or log.
 */
#pragma once

#include <csignal>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include "server/automation/RuleException.h"
#include "server/automation/RuleManager.h"
#include "server/automation/interpreter/Manager.h"
#include "server/communication/ISendMessageAsync.h"
#include "server/dateTime/TimeZoneProvider.h"
#include "shared/ILocation.h"
#include "support/Expectations.h"
#include "support/LogCapture.h"
#include "support/dataAccessLayer/TestData.h"

namespace automation {

namespace fs = boost::filesystem;
using database::entities::ERuleState;
using support::eventually;
using support::messageOf;

class CFixedLocation : public shared::ILocation {
public:
  CFixedLocation(double latitude, double longitude) : m_latitude(latitude), m_longitude(longitude) {}

  double latitude() const override { return m_latitude; }
  double longitude() const override { return m_longitude; }
  double altitude() const override { return 35; }

private:
  const double m_latitude;
  const double m_longitude;
};

// The fixture wraps this in a StrictMock, so a command that a test does not expect fails it. The
// other calls are plain stubs that do nothing, and their callbacks are not answered.
class CMockGateway : public communication::ISendMessageAsync {
public:
  MOCK_METHOD(void, sendCommandAsync, (int, const std::string&), (override));

private:
  std::string sendExtraQueryAsync(int, boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData>) override {
    return {};
  }
  void sendManuallyDeviceCreationRequest(int, const shared::plugin::vPluginApi::IManuallyDeviceCreationData&,
                                         Callback<std::string>) override {}
  void sendBindingQueryRequest(int, const shared::plugin::vPluginApi::IBindingQueryData&,
                               Callback<shared::CDataContainer>) override {}
  void sendDeviceConfigurationSchemaRequest(int, Callback<shared::CDataContainer>) override {}
  void sendSetDeviceConfigurationAsync(int, const shared::CDataContainer&) override {}
};

/// Both managers on a real database, with the stand-in interpreter installed as "lines".
class CRulesFixture : public testing::Test {
protected:
  using Row = database::entities::CRule;

  static constexpr auto kPackage = R"({"name": "Lines", "version": "1.2.3", "author": "me"})";
  static constexpr auto kWaitForEver = "waitForEvent \"\"";

  CRulesFixture() {
    install("lines");
    restart();
  }

  /// The package's executable is a shell script that notes its process id, and then becomes the program.
  fs::path install(const std::string& name, const std::string& package = kPackage,
                   const std::string& program = "'" VIRELO_STAND_IN_INTERPRETER "' \"$1\"") {
    const auto folder = m_data.paths()->scriptInterpretersPath() / name;
    support::writeFile(folder / "package.json", package);
    support::writeFile(folder / "template.txt", "# template");
    // exec replaces the shell but keeps its process id, so the id noted from $$ is that of the
    // program. $0 is the path of the script, which puts lines.pid next to lines.
    support::writeFile(folder / name, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec " + program + "\n");
    fs::permissions(folder / name, fs::owner_all);
    return folder;
  }

  // The file exists once the interpreter has been started, so a rule must have run before this is
  // called; stoi throws on empty text.
  pid_t interpreterProcess() const {
    return std::stoi(support::readFile(m_data.paths()->scriptInterpretersPath() / "lines" / "lines.pid"));
  }

  /// As a stop and a start of the server do, but without starting the rules.
  void restart(const Settings& settings = {}) {
    // The old rule manager goes first, while the interpreter manager it was given still exists.
    m_rules.reset();
    m_interpreters = boost::make_shared<interpreter::CManager>(m_data.paths(), settings);
    m_rules = std::make_unique<CRuleManager>(
        m_interpreters, m_data.provider(), m_gateway, m_data.layer()->getKeywordManager(),
        m_data.layer()->getEventLogger(), boost::make_shared<CFixedLocation>(48.853, 2.3522219),
        boost::make_shared<dateTime::CTimeZoneProviderFromId>("Europe/Paris"), settings);
  }

  static Row row(const std::string& name, const std::string& model = "", const std::string& interpreter = "lines") {
    Row rule;
    rule.name = name;
    rule.model = model;
    rule.interpreter = interpreter;
    return rule;
  }

  int start(const std::string& code) { return m_rules->createRule(row("rule"), code, /*startNow*/ true); }

  std::string stateOf(int id) const { return m_rules->getRule(id)->state().toString(); }

  bool ends(int id) const {
    return eventually([&] { return stateOf(id) != "Running"; });
  }

  // Compares the whole log, so a line too many makes it fail as well, after the wait has run out.
  bool logs(int id, const std::string& text) const {
    return eventually([&] { return m_rules->getRuleLog(id) == text; });
  }

  // Members are destroyed in reverse order: the rule manager goes before the interpreters, gateway
  // and database it works with, and the log capture goes last, so it also sees warnings from their
  // construction and destruction.
  support::CLogCapture m_log{shared::LogPriority::warning};
  support::CTestData m_data;
  const boost::shared_ptr<CMockGateway> m_gateway = boost::make_shared<testing::StrictMock<CMockGateway>>();
  boost::shared_ptr<interpreter::CManager> m_interpreters;
  std::unique_ptr<CRuleManager> m_rules;
};

}  // namespace automation
