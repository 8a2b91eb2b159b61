#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "server/web/access/AccessRules.h"

namespace web::access {
namespace {

constexpr std::optional<std::string_view> kNone;
constexpr auto kHouse = "127.0.0.1:8080";
constexpr auto kOwnPage = "http://127.0.0.1:8080/index.html";
constexpr auto kOtherPage = "http://127.0.0.2:9000/page.html";

CAccessRules::Settings settings(bool allowExternalAccess = false) {
  return {allowExternalAccess, "pi", "house.example.org, Proxy.Lan.", "/rest/", "/ws"};
}

RequestHead get(std::string_view target, std::optional<std::string_view> host) {
  return {"GET", target, host, kNone, kNone, kNone};
}

TEST(AccessRules, AdmitsOnlyTheHousesOwnNames) {
  const CAccessRules rules(settings());
  const std::pair<std::optional<std::string_view>, EVerdict> cases[] = {
      {"127.0.0.1:8080", EVerdict::kAllowed},
      {"192.168.1.10", EVerdict::kAllowed},
      {"[::1]:8080", EVerdict::kAllowed},
      {"[fe80::1]", EVerdict::kAllowed},
      {"localhost:8080", EVerdict::kAllowed},
      {"LOCALHOST", EVerdict::kAllowed},
      {"pi:8080", EVerdict::kAllowed},
      {"pi.local:8080", EVerdict::kAllowed},
      {"PI.Local.", EVerdict::kAllowed},
      {"house.example.org", EVerdict::kAllowed},
      {"proxy.lan:443", EVerdict::kAllowed},
      {kNone, EVerdict::kAllowed},  // no browser sends none
      {"", EVerdict::kAllowed},

      {"evil.example:8080", EVerdict::kForeignHost},
      {"pi.evil.example", EVerdict::kForeignHost},
      {"localhost.evil.example", EVerdict::kForeignHost},
      {"127.0.0.1.evil.example", EVerdict::kForeignHost},
      {"house.example.org.evil.example", EVerdict::kForeignHost},
      {"evil.example:8080@127.0.0.1", EVerdict::kForeignHost},
      {"2130706433", EVerdict::kForeignHost},
      {"0x7f.0.0.1", EVerdict::kForeignHost},
      {"[::1", EVerdict::kForeignHost},
      {"[evil.example]", EVerdict::kForeignHost},
      {"pi:80:80", EVerdict::kForeignHost},
  };
  for (const auto& [host, verdict] : cases)
    EXPECT_EQ(rules.judge(get("/", host)), verdict) << host.value_or("(none)");

  for (const auto* target : {"/rest/page", "/ws", "/backups/backup_1.zip"})
    EXPECT_EQ(rules.judge({"POST", target, "evil.example:8080", kNone, kNone, kNone}), EVerdict::kForeignHost);
}

struct CrossSiteCase {
  const char* method;
  const char* target;
  std::optional<std::string_view> origin, referer, fetchSite;
  EVerdict verdict;
};

TEST(AccessRules, RefusesChangesAndWebsocketsThatPagesOfOtherSitesAskFor) {
  const CAccessRules rules(settings());
  const auto refused = EVerdict::kAnotherSite;
  const auto allowed = EVerdict::kAllowed;
  const CrossSiteCase cases[] = {
      {"POST", "/rest/page", "http://127.0.0.2:9000", kNone, kNone, refused},
      {"DELETE", "/rest/page", "null", kNone, kNone, refused},
      {"PUT", "/rest/page", kNone, kNone, "cross-site", refused},
      {"POST", "/rest/page", kNone, kOtherPage, kNone, refused},
      {"POST", "/rest/page", "http://127.0.0.1:8080", kOwnPage, "same-origin", allowed},
      {"POST", "/rest/page", kNone, kNone, kNone, allowed},  // curl, scripts
      {"GET", "/ws", "http://evil.example", kNone, kNone, refused},
      {"GET", "/WS/x", kNone, kNone, "Cross-Site", refused},
      {"GET", "/ws", "https://127.0.0.1:8080", kNone, kNone, allowed},

      // GETs that change state, as an <img> or a link of another site sends them.
      {"GET", "/rest/automation/rule/3/stop", kNone, kOtherPage, "cross-site", refused},
      {"GET", "/rest/automation/rule/3/stop", kNone, kOtherPage, kNone, refused},
      {"GET", "/rest/automation/rule/3/stop", kNone, "http://127.0.0.1:9000/", "same-site", refused},
      {"GET", "/rest/automation/rule/3/start", kNone, kNone, "cross-site", refused},
      {"GET", "/rest/automation/rule/3/start", "http://127.0.0.2:9000", kNone, kNone, refused},
      {"GET", "/REST/Automation//rule\\3/STOP", kNone, kNone, "cross-site", refused},
      {"GET", "/rest/automation/rule/3/st%6Fp", kNone, kNone, "cross-site", refused},
      {"GET", "/rest/automation/rule/3/stop?x=1", kNone, kNone, "cross-site", refused},
      {"GET", "/rest/automation/rule/3/stop", kNone, "about:client", kNone, refused},
      {"HEAD", "/rest/automation/rule/3/stop", kNone, kOtherPage, "cross-site", refused},
      {"GET", "/rest/automation/rule/3/stop", kNone, kOwnPage, "same-origin", allowed},
      {"GET", "/rest/automation/rule/3/stop", kNone, kNone, "none", allowed},  // typed into the address bar
      {"GET", "/rest/automation/rule/3/stop", kNone, kNone, kNone, allowed},

      // What only reads: another site can't see the answer.
      {"GET", "/rest/automation/rule/3", kNone, kOtherPage, "cross-site", allowed},
      {"GET", "/rest/automation/rule/3/log", kNone, kOtherPage, "cross-site", allowed},
      {"GET", "/rest/automation/rule/stop", kNone, kOtherPage, "cross-site", allowed},
      {"OPTIONS", "/rest/automation/rule/3/stop", kNone, kOtherPage, "cross-site", allowed},
      {"GET", "/index.html", "http://evil.example", kOtherPage, "cross-site", allowed},
  };
  for (const auto& [method, target, origin, referer, fetchSite, verdict] : cases)
    EXPECT_EQ(rules.judge({method, target, kHouse, origin, referer, fetchSite}), verdict)
        << method << ' ' << target << " from " << origin.value_or("") << ' ' << referer.value_or("") << ' '
        << fetchSite.value_or("");
}

TEST(AccessRules, AllowEverythingWithExternalAccess) {
  const CAccessRules rules(settings(/*allowExternalAccess*/ true));
  EXPECT_EQ(rules.judge(get("/", "evil.example:8080")), EVerdict::kAllowed);
  EXPECT_EQ(rules.judge({"POST", "/rest/page", kHouse, "http://evil.example", kOtherPage, "cross-site"}),
            EVerdict::kAllowed);
}

}  // namespace
}  // namespace web::access
