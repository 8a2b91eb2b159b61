/*
 * Drives the rule manager against a test database and an interpreter that runs as a real process,
 * then compares states, errors, logs, events and script folders with what is expected. Rules come
 * in through createRule, or straight into the table where createRule would refuse them. Scripts
 * run outside the test's thread, so ends and logs wait for an effect before it is judged. Failures
 * are provoked by killing the process, by a trigger that refuses row changes, or by text that is
 * not UTF-8.
 */
#include <future>
#include <set>

#include "RulesFixture.h"
#include "server/database/DatabaseException.h"

namespace automation {
namespace {

using namespace std::chrono_literals;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class RuleManager : public CRulesFixture {
protected:
  /// The folders that hold scripts, below the scripts folder.
  std::set<std::string> scripts() const {
    std::set<std::string> folders;
    const auto& root = m_data.paths()->scriptsPath();
    // The walk goes to any depth, and the test on the grandparent keeps what lies exactly two
    // levels down: templates/lights, but neither templates nor templates/lights/script.txt.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().parent_path().parent_path() == root)
        folders.insert(entry.path().lexically_relative(root).string());
    }
    return folders;
  }

  std::vector<std::string> failureEvents() const {
    std::vector<std::string> events;
    for (const auto& event : m_data.layer()->getEventLogger()->getEvents()) {
      if (event->code() == database::entities::ESystemEventCode::kRuleFailed)
        events.push_back(event->who() + ": " + event->what());
    }
    return events;
  }

  void rename(int id, const std::string& name) {
    Row changes;
    changes.id = id;
    changes.name = name;
    m_rules->updateRule(changes);
  }

  // The trigger fires on UPDATE alone, so rows can still be inserted and deleted, and createRule
  // fails after its insertion. Nothing drops it before the test ends.
  void refuseRowChanges() const {
    m_data.execute("CREATE TRIGGER refuse BEFORE UPDATE ON Rule BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
};

TEST_F(RuleManager, StartsWithTheServerWhatStartsAutomaticallyAndIsNotInError) {
  struct Case {
    bool autoStart;
    ERuleState before;
    const char* after;
  };
  // The state before is what an earlier run left in the row. An automatic rule runs again unless
  // it was in error; any other becomes Stopped, even if its row said Running.
  const Case cases[] = {{true, ERuleState::kStopped, "Running"},
                        {true, ERuleState::kRunning, "Running"},
                        {true, ERuleState::kError, "Error"},
                        {false, ERuleState::kRunning, "Stopped"},
                        {false, ERuleState::kStopped, "Stopped"}};
  // createRule refuses an unknown interpreter, so this row goes straight into the table. As the
  // first row it gets the id 1, which the expected event names.
  const int orphan = m_data.provider()->getRuleRequester()->addRule(boost::make_shared<Row>(row("orphan", "", "gone")));
  std::map<int, std::string> expected;
  for (const auto& each : cases) {
    auto rule = row("rule");
    rule.autoStart = each.autoStart;
    rule.state = each.before;
    expected[m_rules->createRule(rule, kWaitForEver, /*startNow*/ false)] = each.after;
  }

  m_rules->start();

  EXPECT_EQ(stateOf(orphan), "Error");
  EXPECT_THAT(failureEvents(), ElementsAre("orphan: Failed to start rule 1 : Interpreter gone not found"));
  EXPECT_TRUE(m_log.contains("Unable to start rule orphan, skipped"));
  for (const auto& [id, state] : expected) {
    EXPECT_EQ(stateOf(id), state) << id;
    EXPECT_EQ(m_rules->stopRuleAsync(id), state == "Running") << id;
  }
}

TEST_F(RuleManager, RecordsAFailedScriptAndClearsTheErrorAtTheNextStart) {
  const int id = start("readKeyword 99");
  ASSERT_TRUE(ends(id));
  EXPECT_EQ(stateOf(id), "Error");

  // New code neither starts the rule nor clears its error. The next startRule clears it before it
  // returns, as the empty message is read without waiting.
  m_rules->updateRuleCode(id, kWaitForEver);
  EXPECT_EQ(m_rules->getRule(id)->errorMessage(), "line 1 : Keyword ID#99 not found");
  EXPECT_THAT(failureEvents(), ElementsAre("rule: line 1 : Keyword ID#99 not found"));

  m_rules->startRule(id);
  EXPECT_EQ(m_rules->getRule(id)->errorMessage(), "");
  m_rules->stopRuleAndWaitForStopped(id, seconds(60));
  EXPECT_EQ(stateOf(id), "Stopped");
}

TEST_F(RuleManager, RunsAScriptOnceHoweverManyThreadsStartIt) {
  const int id = m_rules->createRule(row("rule"), std::string("print started\n") + kWaitForEver, /*startNow*/ false);
  const support::CLogCapture log;
  std::vector<std::future<void>> starts;
  starts.reserve(8);
  for (int thread = 0; thread < 8; ++thread)
    starts.push_back(std::async(std::launch::async, [&] { m_rules->startRule(id); }));
  for (auto& each : starts)
    each.get();

  EXPECT_TRUE(logs(id, "started\n"));
  // logs returns at the first match and could miss a second run that prints later, so the starts
  // are counted too, after the stop.
  m_rules->stop();
  EXPECT_THAT(log.texts(), testing::Contains("Start rule #1").Times(1));
}

TEST_F(RuleManager, PutsTheRulesOfAKilledInterpreterInErrorAndCanStartThemAgain) {
  // Both rules share one interpreter process, so one kill ends both. The second keeps asking
  // questions, so the process can die during an exchange.
  const int ids[] = {start(kWaitForEver), start("loop\ngetInfo Altitude")};
  for (int round = 0; round < 5; ++round) {
    // A new process writes its own id to the file, so the id is read again in each round. The 137
    // below is 128 plus 9, the number of SIGKILL; five rounds with two rules give the ten events.
    kill(interpreterProcess(), SIGKILL);
    for (const int id : ids) {
      ASSERT_TRUE(ends(id));
      EXPECT_EQ(m_rules->getRule(id)->errorMessage(), "Interpreter Lines is stopped with error (137)");
      m_rules->startRule(id);
      EXPECT_EQ(stateOf(id), "Running");
    }
  }
  m_rules->deleteAllRulesMatchingInterpreter("lines");
  EXPECT_EQ(failureEvents().size(), 10U);
  EXPECT_THAT(m_rules->getRules(), IsEmpty());
}

TEST_F(RuleManager, StartsAgainAtTheNextStartTheAutomaticRulesThatTheirInterpreterTookDown) {
  const auto rule = [](const std::string& name, bool autoStart) {
    auto each = row(name);
    each.autoStart = autoStart;
    return each;
  };
  // This rule has to fail before the kill, so that its row holds an error of its own. Later both
  // automatic rules are in Error and differ in their message.
  const int failedByItself = m_rules->createRule(rule("failing", true), "readKeyword 99", /*startNow*/ true);
  ASSERT_TRUE(ends(failedByItself));
  const int tookDown = m_rules->createRule(rule("automatic", true), kWaitForEver, /*startNow*/ true);
  const int manual = m_rules->createRule(rule("manual", false), kWaitForEver, /*startNow*/ true);
  kill(interpreterProcess(), SIGKILL);
  for (const int id : {tookDown, manual}) {
    ASSERT_TRUE(ends(id));
    EXPECT_EQ(m_rules->getRule(id)->errorMessage(), "Interpreter Lines is stopped with error (137)");
  }
  ASSERT_EQ(stateOf(tookDown), "Error");

  restart();
  m_rules->start();
  EXPECT_EQ(stateOf(tookDown), "Running");
  EXPECT_EQ(m_rules->getRule(tookDown)->errorMessage(), "");
  EXPECT_EQ(stateOf(manual), "Error");
  EXPECT_EQ(stateOf(failedByItself), "Error");
  EXPECT_EQ(m_rules->getRule(failedByItself)->errorMessage(), "line 1 : Keyword ID#99 not found");
}

TEST(InterpreterEndError, TellsTheMessageOfAnInterpreterThatEndedFromAnyOtherHoweverLong) {
  const std::string huge(1 << 20, 'x');
  // The texts written out here count if a name that is not empty follows "Interpreter " and the
  // end is " is stopped", alone or with an error number in brackets. In the fifth case the name
  // can be read as "a is stopped with error (1)". The name of 1,048,576 characters shows that
  // length does not matter.
  const std::pair<std::string, bool> cases[] = {
      {interpreter::interpreterEndError("Lines", 0, ""), true},
      {interpreter::interpreterEndError("Lines", 137, ""), true},
      {interpreter::interpreterEndError("Lines", -1, "gone"), true},
      {"Interpreter " + huge + " is stopped with error (1)", true},
      {"Interpreter a is stopped with error (1) is stopped", true},
      {"Interpreter " + huge, false},
      {"Interpreter " + huge + " is stopped with error (", false},
      {"Interpreter  is stopped", false},
      {"Interpreter x is stopped with error ()", false},
      {"Interpreter x is stopped with error (-)", false},
      {"Interpreter x is stopped with error (1a)", false},
      {"Interpreter x is stopped with error (1) ", false},
      {"interpreter x is stopped", false},
      {"line 1 : Keyword ID#99 not found", false},
  };
  for (const auto& [error, expected] : cases)
    EXPECT_EQ(interpreter::isInterpreterEndError(error), expected) << error.substr(0, 60);
}

TEST_F(RuleManager, KeepsAScriptThatIgnoresItsStopButDropsItWhenTheServerStops) {
  Settings settings;
  settings.ruleStopTimeout = 50ms;
  restart(settings);
  const int deaf = start(std::string("ignoreStop\nprint deaf\n") + kWaitForEver);
  const int other = start(kWaitForEver);
  // Before this text is printed the script may not have reached ignoreStop, and a stop could still
  // end it.
  ASSERT_TRUE(logs(deaf, "deaf\n"));

  EXPECT_EQ(messageOf<CRuleException>([&] { m_rules->stopRuleAndWaitForStopped(deaf, milliseconds(50)); }),
            "Unable to stop rule");
  EXPECT_THROW(m_rules->updateRuleCode(deaf, "print new"), CRuleException);
  EXPECT_THROW(m_rules->deleteRule(deaf), shared::exception::CInvalidParameter);
  EXPECT_THAT(m_rules->getRuleCode(deaf), HasSubstr("ignoreStop"));

  m_rules->stop();
  EXPECT_TRUE(m_log.contains("Unable to stop rule #1"));
  // Nothing runs any more, yet the rows keep Running, the state from which an automatic rule is
  // started again with the server.
  for (const int id : {deaf, other}) {
    EXPECT_FALSE(m_rules->stopRuleAsync(id));
    EXPECT_EQ(stateOf(id), "Running");
  }
  EXPECT_THROW(m_rules->startRule(other), CRuleException);
}

TEST_F(RuleManager, WakesWhoWaitsForAStopThatCannotBeRecorded) {
  const int id = start(kWaitForEver);
  refuseRowChanges();
  // A waiter that is not woken would get an exception after the 60 seconds, so the wait has to end
  // although the row cannot be updated.
  EXPECT_NO_THROW(m_rules->stopRuleAndWaitForStopped(id, seconds(60)));
}

// The database reads the name as UTF-8, and the interpreter looks for the script under the name as it is read.
TEST_F(RuleManager, FailsARuleWhoseStoredNameIsNotUtf8AsItsScriptIsNotFound) {
  const int id = m_rules->createRule(row("lights", "model"), kWaitForEver, /*startNow*/ false);
  // The byte \xe9 opens a sequence of three bytes in UTF-8, and nothing follows it. The name is
  // read back with a question mark in its place, which is no longer the name that was given for
  // the folder.
  rename(id, "no UTF-8 \xe9");

  m_rules->startRule(id);
  EXPECT_TRUE(ends(id));
  EXPECT_EQ(stateOf(id), "Error");
  EXPECT_EQ(m_rules->getRule(id)->name(), "no UTF-8 ?");
  EXPECT_THAT(m_rules->getRule(id)->errorMessage(), HasSubstr("/no UTF-8 ?/script.txt"));
}

TEST_F(RuleManager, LeavesNothingOfAFailedCreationOrCopy) {
  EXPECT_EQ(messageOf([&] { m_rules->createRule(row("rule", "", "gone"), "", true); }), "Interpreter gone not found");
  EXPECT_THROW(start("no UTF-8 \xe9"), CRuleException);

  const int lost = m_rules->createRule(row("lost", "model"), "", /*startNow*/ false);
  fs::remove_all(m_data.paths()->scriptsPath() / "templates");
  EXPECT_THROW(m_rules->duplicateRule(lost, "copy"), shared::exception::CInvalidParameter);

  refuseRowChanges();
  // The insertion passes the trigger, and a later change of the row is refused. The new row and
  // its script folder must then go again, which leaves just "lost".
  EXPECT_THROW(start(kWaitForEver), CRuleException);

  EXPECT_THAT(m_data.rows("SELECT name FROM Rule"), ElementsAre("lost"));
  EXPECT_THAT(scripts(), IsEmpty());
}

TEST_F(RuleManager, RunsTheOldScriptAgainWhenTheNewOneCannotBeSaved) {
  const auto code = std::string("print old\n") + kWaitForEver;
  const int id = start(code);
  ASSERT_TRUE(logs(id, "old\n"));

  EXPECT_THROW(m_rules->updateRuleCode(id, "no UTF-8 \xe9"), CRuleException);

  EXPECT_EQ(m_rules->getRuleCode(id), code);
  // The second "old" shows that the rule was stopped for the update and started again with its old
  // code, and that its log was kept.
  EXPECT_TRUE(logs(id, "old\nold\n"));
  EXPECT_THAT(scripts(), ElementsAre("locals/rule_1"));
}

TEST_F(RuleManager, RefusesNamesThatLeadToAnotherFolder) {
  const int id = m_rules->createRule(row("lights", "model"), "# lights", /*startNow*/ false);
  m_rules->createRule(row("taken", "model"), "# taken", /*startNow*/ false);

  // "lights.bak" is refused since a deleted rule leaves its script under such a name, and "taken"
  // since another rule has it. The others are empty or are paths rather than the name of one
  // folder.
  for (const auto* name : {"../..", "..", ".", "", "a/b", "/tmp", "lights.bak", "taken"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(m_rules->createRule(row(name, "model"), "", false), CRuleException);
    EXPECT_THROW(m_rules->duplicateRule(id, name), shared::exception::CInvalidParameter);
    EXPECT_THROW(rename(id, name), CRuleException);
  }
  EXPECT_THROW(m_rules->createRule(row("rule", "", "../scriptInterpreters/lines"), "", false), CRuleException);

  // Such a row can still come from an old database or a restored one.
  const int old = m_data.provider()->getRuleRequester()->addRule(boost::make_shared<Row>(row("..", "model")));
  // Writing a script under this name would leave the folder of the templates. Deletion must work
  // all the same, or the row could not be removed.
  EXPECT_THROW(m_rules->updateRuleCode(old, "# new"), CRuleException);
  m_rules->deleteRule(old);

  EXPECT_THAT(m_data.rows("SELECT name FROM Rule ORDER BY id"), ElementsAre("lights", "taken"));
  EXPECT_THAT(scripts(), ElementsAre("templates/lights", "templates/taken"));
}

TEST_F(RuleManager, MovesTheScriptOfARuleWithAModelAlongWithItsName) {
  const int id = m_rules->createRule(row("Morning lights", "model"), "# lights", /*startNow*/ false);
  rename(id, "Evening lights");
  rename(id, "Evening lights");
  EXPECT_EQ(m_rules->getRuleCode(id), "# lights");

  // Row and folder have to agree on the name, so when the row refuses the new one, the script must
  // be found under the old.
  refuseRowChanges();
  EXPECT_THROW(rename(id, "Night lights"), database::CDatabaseException);
  EXPECT_THAT(scripts(), ElementsAre("templates/Evening lights"));

  m_rules->deleteRule(id);
  EXPECT_THAT(scripts(), ElementsAre("templates/Evening lights.bak"));
}

TEST_F(RuleManager, StopsAndStartsTheRulesOfAnInterpreterAroundItsUpdate) {
  auto manual = row("manual");
  manual.autoStart = false;
  const int manualId = m_rules->createRule(manual, kWaitForEver, /*startNow*/ true);
  const int automaticId = start(kWaitForEver);
  const auto oldProcess = interpreterProcess();

  m_rules->stopAllRulesMatchingInterpreter("lines");
  // Signal 0 sends nothing and just asks whether the process exists. One that has ended but was
  // not waited for still counts, so the stop must have collected it before it returned.
  EXPECT_NE(kill(oldProcess, 0), 0);
  m_rules->startAllRulesMatchingInterpreter("lines");

  EXPECT_EQ(stateOf(manualId), "Stopped");
  EXPECT_EQ(stateOf(automaticId), "Running");
}

TEST_F(RuleManager, PurgesALogAlsoWhenNoInterpreterHasBeenNeededYet) {
  const int id = start("print hello");
  ASSERT_TRUE(logs(id, "hello\n"));
  // The new interpreter manager has not started a process yet, and the log of the earlier run has
  // to be emptied without one.
  restart();

  m_rules->deleteRuleLog(id);
  EXPECT_TRUE(logs(id, ""));
}

}  // namespace
}  // namespace automation
