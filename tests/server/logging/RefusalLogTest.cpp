/*
 * Drives CRefusalLog with a clock that the tests move by hand. A source may write a limited amount
 * of a kind in a period that begins with its first line; what goes beyond is counted, and the
 * count is written at the first refusal after the period. The last two tests turn to the log
 * itself: a rule that it asks about the lines of a thread with a source, and a macro that writes
 * only admitted lines.
 */
#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "server/logging/RefusalLog.h"
#include "support/LogCapture.h"

namespace logging {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kForeign = "requests for another host";
constexpr std::string_view kBan = "logins that began a wait";

class RefusalLog : public testing::Test {
protected:
  /// How many of these refusals got their line.
  int written(const std::string& address, std::string_view kind, int refusals) {
    int count = 0;
    for (int refusal = 0; refusal < refusals; ++refusal)
      count += m_log.admit(address, kind);
    return count;
  }

  std::size_t linesWith(const std::string& fragment) const {
    const auto texts = m_capture.texts();
    return static_cast<std::size_t>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& text) { return text.find(fragment) != std::string::npos; }));
  }

  const support::CLogCapture m_capture;
  // Declared before m_log, whose clock reads it.
  CRefusalLog::Clock::time_point m_now{};
  CRefusalLog m_log{[this] { return m_now; }, 60s};
};

TEST_F(RefusalLog, WritesOneLineAnAddressAndKindAMinuteAndThenCountsTheRest) {
  EXPECT_EQ(written("10.0.0.7", kForeign, 50), 1);
  EXPECT_EQ(written("10.0.0.7", kBan, 5), 1);  // a kind apart
  EXPECT_EQ(written("10.0.0.8", kForeign, 5), 1);

  m_now += 59s;
  // A second is left of the period, so this refusal is the 50th left out, after 49 of the first
  // 50.
  EXPECT_EQ(written("10.0.0.7", kForeign, 1), 0);
  EXPECT_EQ(linesWith("Left out"), 0U);

  m_now += 1s;
  EXPECT_EQ(written("10.0.0.7", kForeign, 1), 1);
  EXPECT_TRUE(
      m_capture.contains("Left out of the log: 50 more requests for another host from 10.0.0.7, in the 60 s from"));
  // Told at that refusal too, though of other addresses and kinds.
  EXPECT_TRUE(m_capture.contains("4 more logins that began a wait from 10.0.0.7"));
  EXPECT_TRUE(m_capture.contains("4 more requests for another host from 10.0.0.8"));

  m_now += 60s;
  written("10.0.0.9", kForeign, 1);
  EXPECT_EQ(linesWith("Left out"), 3U);  // an address that had its line alone has nothing to tell
}

TEST_F(RefusalLog, FollowsABoundedNumberOfAddressesAndCountsTheOthersTogether) {
  // The 500 addresses too many send 3 refusals each, which makes the common count of 1500 below.
  // An address that is followed gets one line and has 2 left out.
  constexpr auto kMany = CRefusalLog::kAddressesOfAKind + 500;
  int lines = 0;
  for (std::size_t address = 0; address < kMany; ++address)
    lines += written("10.1." + std::to_string(address / 256) + '.' + std::to_string(address % 256), kForeign, 3);
  EXPECT_EQ(lines, static_cast<int>(CRefusalLog::kAddressesOfAKind));

  // The flood of one kind leaves another its room.
  EXPECT_EQ(written("10.0.0.7", kBan, 2), 1);

  m_now += 60s;
  // One refusal of another kind is enough to have the counts of the ended period written.
  written("10.0.0.7", kBan, 1);
  EXPECT_TRUE(m_capture.contains("Left out of the log: 1500 requests for another host from addresses past the 256"));
  EXPECT_EQ(linesWith("2 more requests for another host"), CRefusalLog::kAddressesOfAKind);

  // Those addresses are forgotten with their period: the next ones get their lines.
  EXPECT_EQ(written("10.2.0.1", kForeign, 2), 1);
}

TEST_F(RefusalLog, LetsASourceSpendItsAllowanceOfAKindAPeriod) {
  const auto admitted = [&](const std::string& source, std::initializer_list<std::uint64_t> costs) {
    std::vector<bool> verdicts;
    for (const auto cost : costs)
      verdicts.push_back(m_log.admit(source, "lines", cost, 100));
    return verdicts;
  };
  // The costs 60 + 40 use up exactly the allowance of 100, so even a cost of 1 is then refused.
  EXPECT_THAT(admitted("plugin #3", {60, 40, 1, 1}), testing::ElementsAre(true, true, false, false));
  EXPECT_THAT(admitted("plugin #4", {500, 1}), testing::ElementsAre(true, false));  // the first line always goes

  m_now += 30s;
  EXPECT_THAT(admitted("plugin #3", {1}), testing::ElementsAre(false));  // the period runs from the first line
  m_now += 30s;
  // The whole allowance is there again. The report below counts lines, not their cost: two refused
  // at the start and one at 30 s.
  EXPECT_THAT(admitted("plugin #3", {100}), testing::ElementsAre(true));
  EXPECT_TRUE(m_capture.contains("Left out of the log: 3 more lines from plugin #3, in the 60 s from the first"));
  EXPECT_TRUE(m_capture.contains("Left out of the log: 1 more lines from plugin #4"));
}

// Admits the first two lines of a source. The counts are static because the rule is a plain
// function without an object to keep them in, so they last as long as the process.
bool admitTwoLines(std::string_view source) {
  static std::map<std::string, int, std::less<>> written;
  return ++written[std::string(source)] <= 2;
}

TEST(LogSource, SendsTheLinesOfItsThreadThroughTheSourceRule) {
  const support::CLogCapture capture;
  shared::CLog::setSourceRule(&admitTwoLines);
  {
    const shared::CLogSource from("10.0.0.7");
    for (int line = 0; line < 5; ++line)
      VIRELO_LOG(information) << "from the address";
    {
      // Takes the place of the outer source until the block ends; under the address, whose two
      // lines are spent, none of these would be written.
      const shared::CLogSource task("plugin #3");
      for (int line = 0; line < 5; ++line)
        VIRELO_LOG(error) << "from the plugin";
    }
    // Counts for the address again and is refused; without a source it would be written and make
    // three.
    VIRELO_LOG(information) << "from the address";
    // A source belongs to its thread, so this line goes out although the address has spent its
    // own.
    std::thread([] { VIRELO_LOG(information) << "from elsewhere"; }).join();
  }
  for (int line = 0; line < 5; ++line)
    VIRELO_LOG(information) << "from no source";
  // The rule holds for the whole process and must not meet the lines of later tests.
  shared::CLog::setSourceRule(nullptr);

  const auto texts = capture.texts();
  const auto count = [&](const char* text) { return std::count(texts.begin(), texts.end(), text); };
  EXPECT_EQ(count("from the address"), 2);
  EXPECT_EQ(count("from the plugin"), 2);
  EXPECT_EQ(count("from elsewhere"), 1);
  EXPECT_EQ(count("from no source"), 5);
}

TEST(RefusalLogLine, IsWrittenOnlyWhenAdmitted) {
  const support::CLogCapture capture;
  for (int refusal = 0; refusal < 3; ++refusal)
    VIRELO_LOG_REFUSAL("192.0.2.77", "refusals of a test") << "Refused for a test";
  const auto texts = capture.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Refused for a test"), 1);
}

}  // namespace
}  // namespace logging
