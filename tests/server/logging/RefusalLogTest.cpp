#include <algorithm>
#include <string>

#include <gtest/gtest.h>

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
  CRefusalLog::Clock::time_point m_now{};
  CRefusalLog m_log{[this] { return m_now; }, 60s};
};

TEST_F(RefusalLog, WritesOneLineAnAddressAndKindAMinuteAndThenCountsTheRest) {
  EXPECT_EQ(written("10.0.0.7", kForeign, 50), 1);
  EXPECT_EQ(written("10.0.0.7", kBan, 5), 1);  // a kind apart
  EXPECT_EQ(written("10.0.0.8", kForeign, 5), 1);

  m_now += 59s;
  EXPECT_EQ(written("10.0.0.7", kForeign, 1), 0);
  EXPECT_EQ(linesWith("Left out"), 0U);

  m_now += 1s;
  EXPECT_EQ(written("10.0.0.7", kForeign, 1), 1);
  EXPECT_TRUE(
      m_capture.contains("Left out of the log: 50 more requests for another host from 10.0.0.7, in the 60 s after"));
  // Told at that refusal too, though of other addresses and kinds.
  EXPECT_TRUE(m_capture.contains("4 more logins that began a wait from 10.0.0.7"));
  EXPECT_TRUE(m_capture.contains("4 more requests for another host from 10.0.0.8"));

  m_now += 60s;
  written("10.0.0.9", kForeign, 1);
  EXPECT_EQ(linesWith("Left out"), 3U);  // an address that had its line alone has nothing to tell
}

TEST_F(RefusalLog, FollowsABoundedNumberOfAddressesAndCountsTheOthersTogether) {
  constexpr auto kMany = CRefusalLog::kAddressesOfAKind + 500;
  int lines = 0;
  for (std::size_t address = 0; address < kMany; ++address)
    lines += written("10.1." + std::to_string(address / 256) + '.' + std::to_string(address % 256), kForeign, 3);
  EXPECT_EQ(lines, static_cast<int>(CRefusalLog::kAddressesOfAKind));

  // The flood of one kind leaves another its room.
  EXPECT_EQ(written("10.0.0.7", kBan, 2), 1);

  m_now += 60s;
  written("10.0.0.7", kBan, 1);
  EXPECT_TRUE(m_capture.contains("Left out of the log: 1500 requests for another host from addresses past the 256"));
  EXPECT_EQ(linesWith("2 more requests for another host"), CRefusalLog::kAddressesOfAKind);

  // Those addresses are forgotten with their period: the next ones get their lines.
  EXPECT_EQ(written("10.2.0.1", kForeign, 2), 1);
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
