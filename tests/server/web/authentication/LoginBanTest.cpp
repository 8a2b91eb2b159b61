#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "server/web/authentication/LoginBan.h"
#include "support/LogCapture.h"

namespace authentication {
namespace {

namespace pt = boost::posix_time;
using EOutcome = CLoginBan::EOutcome;
using std::chrono::seconds;

struct CSetClock : shared::currentTime::ICurrentTime {
  pt::ptime now() const override { return time; }
  pt::ptime time{boost::gregorian::date(2026, 3, 1), pt::hours(12)};
};

class LoginBan : public testing::Test {
protected:
  /// What an attempt of these credentials came to, and whether they were checked.
  std::pair<CLoginBan::Attempt, bool> attempt(const std::string& address, const std::string& credentials) {
    bool isChecked = false;
    const auto attempt = m_ban.attempt(address, credentials, [&] {
      isChecked = true;
      return credentials == "right";
    });
    return {attempt, isChecked};
  }

  /// How many of these distinct wrong passwords, as a guesser sends them at once, were checked.
  int checked(const std::string& address, int guesses) {
    int checked = 0;
    for (int guess = 0; guess < guesses; ++guess) {
      const auto [outcome, isChecked] = attempt(address, "guess " + std::to_string(m_guesses++));
      EXPECT_EQ(outcome.outcome, isChecked ? EOutcome::kRefused : EOutcome::kPostponed);
      checked += isChecked;
    }
    return checked;
  }

  void wait(const pt::time_duration& duration) { m_clock->time += duration; }

  const support::CLogCapture m_log;
  const boost::shared_ptr<CSetClock> m_clock = boost::make_shared<CSetClock>();
  CLoginBan m_ban{/*freeFailures*/ 5, shared::currentTime::CProvider(m_clock)};
  int m_guesses = 0;
};

TEST_F(LoginBan, MakesAGuesserWaitTwiceAsLongAfterEachFailureUpToAnHour) {
  EXPECT_EQ(checked("127.0.0.3", 100), 6);
  EXPECT_TRUE(m_log.contains("Logins from 127.0.0.3 have failed 6 times: the next is checked in 1 s"));

  for (const int expected : {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3600, 3600}) {
    wait(pt::milliseconds(expected * 1000 - 1));
    const auto [early, isChecked] = attempt("127.0.0.3", "right");
    EXPECT_EQ(early.outcome, EOutcome::kPostponed) << expected;
    EXPECT_FALSE(isChecked) << expected;
    EXPECT_EQ(early.wait, seconds(1)) << expected;  // rounded up
    wait(pt::milliseconds(1));
    EXPECT_EQ(checked("127.0.0.3", 100), 1) << expected;
  }
}

TEST_F(LoginBan, NeverSlowsAnotherAddress) {
  EXPECT_EQ(checked("127.0.0.2", 100), 6);

  const auto [resident, isChecked] = attempt("127.0.0.1", "right");
  EXPECT_EQ(resident.outcome, EOutcome::kAccepted);
  EXPECT_TRUE(isChecked);
  EXPECT_EQ(checked("127.0.0.1", 100), 6);  // the resident's own slips count apart
}

TEST_F(LoginBan, ForgetsAnAddressOnceItLogsInOrAfterADayWithoutFailure) {
  EXPECT_EQ(checked("127.0.0.2", 6), 6);
  wait(pt::seconds(1));
  EXPECT_EQ(attempt("127.0.0.2", "right").first.outcome, EOutcome::kAccepted);
  EXPECT_EQ(checked("127.0.0.2", 100), 6);

  wait(pt::hours(24) + pt::seconds(1));
  EXPECT_EQ(checked("127.0.0.2", 100), 6);
}

// A browser sends the credentials that it keeps with every request of a page, and a page makes many.
TEST_F(LoginBan, TakesTheSameWrongCredentialsAgainForNoNewFailure) {
  for (int request = 0; request < 20; ++request) {
    const auto [outcome, isChecked] = attempt("127.0.0.1", "forgotten");
    EXPECT_EQ(outcome.outcome, EOutcome::kRefused);
    EXPECT_TRUE(isChecked);
  }
  EXPECT_EQ(checked("127.0.0.1", 100), 5);
}

std::string address(std::size_t index) {
  return "10.1." + std::to_string(index / 256) + '.' + std::to_string(index % 256);
}

TEST_F(LoginBan, KeepsAnAddressWhileItWaitsAndMakesRoomWithOneThatNeverWaited) {
  EXPECT_EQ(checked("10.0.0.1", 6), 6);
  for (std::size_t other = 0; other < CLoginBan::kMaximumAddresses; ++other)
    EXPECT_EQ(checked(address(other), 1), 1);
  EXPECT_EQ(checked("10.0.0.1", 100), 0);  // still waits

  EXPECT_EQ(checked(address(0), 100), 6);                                 // pushed out, so it counts from nought again
  EXPECT_EQ(checked(address(CLoginBan::kMaximumAddresses - 1), 100), 5);  // held
}

TEST_F(LoginBan, HoldsAGuesserOverAThousandAddressesAsOneOverAFew) {
  constexpr std::size_t kAddresses = 1100;
  constexpr int kRounds = 30;
  int lateChecks = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t index = 0; index < kAddresses; ++index) {
      const auto count = checked(address(index), 1);
      if (round >= kRounds / 2)
        lateChecks += count;
      wait(pt::milliseconds(1));
    }
  }
  // In the late 16 s, an address that waits alone is checked once, as 1 s, 2 s, 4 s and then 8 s have passed, and
  // those that the ban does not hold are checked together as seldom: far fewer than one late guess in ten.
  EXPECT_LT(lateChecks, static_cast<int>(kAddresses * kRounds / 2 / 10));
}

TEST_F(LoginBan, WaitsForAnAddressThatFindsNoRoomWithTheOthersButForOneThatLoggedIn) {
  EXPECT_EQ(attempt("10.3.0.2", "right").first.outcome, EOutcome::kAccepted);
  for (std::size_t index = 0; index < CLoginBan::kMaximumAddresses; ++index)
    EXPECT_EQ(checked(address(index), 6), 6);  // every one waits
  for (int stranger = 0; stranger < 10; ++stranger)
    checked("10.2.0." + std::to_string(stranger), 1);
  const auto [stranger, isChecked] = attempt("10.3.0.1", "right");
  EXPECT_EQ(stranger.outcome, EOutcome::kPostponed);
  EXPECT_FALSE(isChecked);
  EXPECT_EQ(attempt("10.3.0.2", "right").first.outcome, EOutcome::kAccepted);

  wait(pt::hours(1));  // every wait has ended
  EXPECT_EQ(attempt("10.3.0.1", "right").first.outcome, EOutcome::kAccepted);
  EXPECT_EQ(checked("10.2.0.1", 100), 6);  // there is room again
}

// A house's websockets each log in from an address of their own; a resident among them is still one of those that
// logged in when a guesser over many addresses makes the others wait.
TEST_F(LoginBan, KeepsAResidentWhomTwoHundredOthersLoggedInAfter) {
  EXPECT_EQ(attempt("10.3.0.2", "right").first.outcome, EOutcome::kAccepted);
  for (int client = 0; client < 200; ++client)
    EXPECT_EQ(attempt("10.4.0." + std::to_string(client), "right").first.outcome, EOutcome::kAccepted);
  for (std::size_t index = 0; index < CLoginBan::kMaximumAddresses + 10; ++index)
    checked(address(index), 6);

  const auto [resident, isChecked] = attempt("10.3.0.2", "right");
  EXPECT_EQ(resident.outcome, EOutcome::kAccepted);
  EXPECT_TRUE(isChecked);
}

TEST_F(LoginBan, LastsNoLongerThanSetWhenTheClockIsSetBack) {
  EXPECT_EQ(checked("127.0.0.2", 6), 6);
  wait(pt::seconds(1));
  EXPECT_EQ(checked("127.0.0.2", 1), 1);  // 2 s now

  wait(-pt::hours(2));
  EXPECT_EQ(attempt("127.0.0.2", "right").first.wait, seconds(2));
  wait(pt::seconds(2));
  EXPECT_EQ(attempt("127.0.0.2", "right").first.outcome, EOutcome::kAccepted);
}

}  // namespace
}  // namespace authentication
