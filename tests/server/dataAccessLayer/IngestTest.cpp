#include <algorithm>
#include <deque>
#include <stdexcept>

#include <gmock/gmock.h>

#include "server/dataAccessLayer/Ingest.h"
#include "server/database/SessionLostException.h"
#include "server/database/common/DataProvider.h"
#include "shared/plugin/vPluginApi/historization/Keywords.h"
#include "support/LogCapture.h"
#include "support/dataAccessLayer/TestData.h"
#include "support/database/CountingEngine.h"

namespace dataAccessLayer {
namespace {

using namespace std::chrono_literals;
using namespace shared::plugin::vPluginApi;
using testing::ElementsAre;
using testing::IsEmpty;
using Message = CIngest::Message;

/// The engine of the test's database, whose session is lost while `down` counts failed begins down to zero, and whose
/// next commit is cut off as `cut` says; it tells whether such a commit went through as the server would, once a
/// session is back, after failing to `failedQuestions` times. Each failed begin moves the clock by `lostPerBegin`.
class CCutEngine final : public support::CCountingEngine {
public:
  using CCountingEngine::CCountingEngine;
  enum class ECut { kNone, kAfterTheCommit, kBeforeTheCommit };

  void transactionBegin() override { transactionBeginFor(0); }
  void transactionBeginFor(std::size_t bytes) override {
    if (down > 0 && !transactionIsAlreadyCreated()) {
      --down;
      now += lostPerBegin;
      throw database::CSessionLostException("no session");
    }
    CCountingEngine::transactionBeginFor(bytes);
  }
  void transactionCommit() override {
    const auto how = std::exchange(cut, ECut::kNone);
    if (how == ECut::kNone) {
      CCountingEngine::transactionCommit();
      ++commits;
      return;
    }
    if (how == ECut::kAfterTheCommit)
      CCountingEngine::transactionCommit();
    else
      CCountingEngine::transactionRollback();
    wasCut = how == ECut::kAfterTheCommit;
    throw database::CCommitUnknownException(database::CSessionLostException("cut off"), "the cut one");
  }
  bool wasCommitted(const std::string& transaction) override {
    EXPECT_EQ(transaction, "the cut one");
    if (failedQuestions > 0 && failedQuestions--)
      throw database::CDatabaseException("transaction ID is in the future");
    return wasCut;
  }

  int down = 0;
  ECut cut = ECut::kNone;
  int failedQuestions = 0;
  int commits = 0;
  std::chrono::seconds lostPerBegin{0};
  CIngest::Clock::time_point now;

private:
  bool wasCut = false;
};

/// An ingest of the values of the keyword "in" whose messages wait in `m_source`, through an engine that loses its
/// session on demand.
class Ingest : public support::CDataOnBothEngines {
protected:
  Ingest() {
    m_provider->load();
    m_provider->stopTimerTasks();
    m_engine->commits = 0;
    m_data.takeNotifications();
  }

  /// A message of one value, that claims to be of that many bytes; one whose value is "bad" fails.
  Message value(const std::string& text, std::size_t bytes = 10) {
    struct CValue final : CIngest::IMessage {
      CValue(Ingest& owner, std::string value, std::size_t claimed)
          : test(owner), text(std::move(value)), size(claimed) {}
      bool isOfValues() const override { return true; }
      std::size_t values() const override { return 1; }
      std::size_t bytes() const override { return size; }
      void carryOut() const override {
        if (text == "bad")
          throw std::runtime_error("a bad value");
        historization::CCounter counter("in", EKeywordAccessMode::kGet);
        counter.set(std::stoll(text));
        test.m_data.layer()->getAcquisitionHistorizer()->saveData(test.m_keywordId, counter);
      }
      Ingest& test;
      const std::string text;
      const std::size_t size;
    };
    return std::make_unique<CValue>(*this, text, bytes);
  }
  /// A message of another kind, which tells the order in which it was carried out among the values stored.
  Message other(const std::string& name) {
    struct COther final : CIngest::IMessage {
      COther(Ingest& owner, std::string kind) : test(owner), name(std::move(kind)) {}
      bool isOfValues() const override { return false; }
      std::size_t values() const override { return 0; }
      std::size_t bytes() const override { return 10; }
      void carryOut() const override { test.m_carriedOut.push_back(name + " after " + test.stored().back()); }
      Ingest& test;
      const std::string name;
    };
    return std::make_unique<COther>(*this, name);
  }

  Message store(Message first) {
    return m_ingest.store(std::move(first), [this]() -> Message {
      if (m_source.empty())
        return nullptr;
      auto next = std::move(m_source.front());
      m_source.pop_front();
      return next;
    });
  }
  std::vector<std::string> stored() const {
    auto values = m_data.rows("SELECT value FROM Acquisition ORDER BY value");
    values.insert(values.begin(), "none");
    return values;
  }

  const int m_keywordId =
      m_data.addKeyword(m_data.addDevice("meter"), historization::CCounter("in", EKeywordAccessMode::kGet));
  const boost::shared_ptr<CCutEngine> m_engine =
      boost::make_shared<CCutEngine>(m_data.provider()->getDatabaseRequester());
  const boost::shared_ptr<database::common::CDataProvider> m_provider =
      boost::make_shared<database::common::CDataProvider>(m_engine, 0);
  CIngest m_ingest{m_provider, "plugin instance #7", {[this] { return m_engine->now; }, 1ms}};
  std::deque<Message> m_source;
  std::vector<std::string> m_carriedOut;
};
INSTANTIATE_ON_BOTH_ENGINES(Ingest);

TEST_P(Ingest, StoresWhatWaitsInOneCommitWithoutAFailedValueAndHandsBackAMessageOfAnotherKind) {
  const support::CLogCapture log;
  for (auto* text : {"2", "bad", "3"})
    m_source.push_back(value(text));
  m_source.push_back(other("answer"));
  m_source.push_back(value("4"));

  const auto next = store(value("1"));
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->isOfValues());
  EXPECT_EQ(m_source.size(), 1u);
  EXPECT_THAT(stored(), ElementsAre("none", "1", "2", "3"));
  EXPECT_EQ(m_engine->commits, 1);
  EXPECT_TRUE(log.contains("Error receiving/processing queue message : a bad value"));
  EXPECT_THAT(m_data.takeNotifications(), ElementsAre("acquisition 1 = 1", "acquisition 1 = 2", "acquisition 1 = 3"));
}

TEST_P(Ingest, ValuesWaitForASessionAndOtherMessagesAreCarriedOutMeanwhile) {
  const support::CLogCapture log;
  m_engine->down = 3;
  m_source.push_back(value("2"));
  m_source.push_back(other("answer"));
  m_source.push_back(value("3"));

  EXPECT_FALSE(store(value("1")));
  EXPECT_THAT(m_carriedOut, ElementsAre("answer after none"));
  EXPECT_THAT(stored(), ElementsAre("none", "1", "2", "3"));
  EXPECT_TRUE(log.contains("The database has a session again: the 3 values that waited for it are stored"));
}

// Whether the commit went through or not, and whether the server can say so at once or not, each value is stored once
// and told once.
TEST_P(Ingest, ACommitThatTheLossCutOffIsStoredOnceWhateverBecameOfIt) {
  using ECut = CCutEngine::ECut;
  for (const auto cut : {ECut::kAfterTheCommit, ECut::kBeforeTheCommit}) {
    for (const int failedQuestions : {0, 2}) {
      const auto label = testing::PrintToString(cut == ECut::kAfterTheCommit) + " " + std::to_string(failedQuestions);
      m_data.execute("DELETE FROM Acquisition");
      m_engine->cut = cut;
      m_engine->failedQuestions = failedQuestions;
      m_source.push_back(value("2"));

      EXPECT_FALSE(store(value("1"))) << label;
      EXPECT_THAT(stored(), ElementsAre("none", "1", "2")) << label;
      EXPECT_THAT(m_data.takeNotifications(), ElementsAre("acquisition 1 = 1", "acquisition 1 = 2")) << label;
      EXPECT_EQ(m_engine->failedQuestions, 0) << label;
    }
  }
}

TEST_P(Ingest, WhatWaitsPastTheBoundOfTimeOrOfMemoryIsDroppedAndCounted) {
  const support::CLogCapture log;
  m_engine->down = 3;
  m_engine->lostPerBegin = 25s;
  m_source.push_back(value("2", 5 * 1024 * 1024));
  m_source.push_back(value("3", 5 * 1024 * 1024));  // beyond 8 MiB with the first
  EXPECT_FALSE(store(value("1")));
  EXPECT_THAT(stored(), ElementsAre("none", "1", "2"));

  m_engine->down = 4;
  m_source.push_back(value("4"));
  EXPECT_FALSE(store(value("5")));  // both 75 s old before the fourth try
  EXPECT_THAT(stored(), ElementsAre("none", "1", "2"));
  EXPECT_TRUE(log.contains("2 values that waited for it are stored, and 1 were dropped"));
  EXPECT_TRUE(log.contains("0 values that waited for it are stored, and 2 were dropped"));
}

TEST_P(Ingest, OnceClosedItDropsWhatWaitsAndCountsItInOneOutage) {
  const support::CLogCapture log;
  m_engine->down = 1000;
  m_source.push_back(value("2"));
  EXPECT_FALSE(m_ingest.store(value("1"), [&]() -> Message {
    m_ingest.close();  // as the plugin's end does, from another thread
    return m_source.empty() ? nullptr : [&] {
      auto next = std::move(m_source.front());
      m_source.pop_front();
      return next;
    }();
  }));
  EXPECT_FALSE(store(value("3")));
  EXPECT_FALSE(store(value("4")));
  m_ingest.endOutage();

  EXPECT_THAT(stored(), ElementsAre("none"));
  const auto lines = log.texts();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& line) { return line.find("are lost") != std::string::npos; }),
            2);
  EXPECT_TRUE(
      log.contains("Values of plugin instance #7 are lost: the database has no session, and the plugin has "
                   "ended"));
  EXPECT_TRUE(log.contains("0 values that waited for it are stored, and 4 were dropped"));
}

}  // namespace
}  // namespace dataAccessLayer
