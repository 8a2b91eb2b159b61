#include "server/web/access/AccessRules.h"

#include <algorithm>
#include <utility>

#include <Poco/URI.h>

#include "server/web/access/SameOrigin.h"
#include "server/web/rest/Request.h"
#include "shared/Text.h"

namespace web::access {
namespace {

// The GETs of the REST routes that change something, behind the REST prefix. They stay GETs, as the web client sends
// them so.
constexpr std::string_view kChangingGets[] = {
    "automation/rule/*/start",
    "automation/rule/*/stop",
};

// Split and decoded as the REST handler does, so that "Rule//3/st%6Fp" is seen as the route that it reaches.
rest::Words wordsOf(std::string_view path) {
  auto words = rest::splitWords(path.substr(0, path.find_first_of("?#")));
  for (auto& word : words) {
    std::string decoded;
    try {
      Poco::URI::decode(word, decoded);
    } catch (const std::exception&) {
      decoded = word;  // then no route fits it either
    }
    word = std::move(decoded);
  }
  return words;
}

bool fits(const rest::Words& patternWords, const rest::Words& words) {
  return patternWords.size() == words.size() && std::equal(patternWords.begin(), patternWords.end(), words.begin(),
                                                           [](const auto& expected, const auto& word) {
                                                             return expected == "*" ||
                                                                    shared::equalsIgnoringCase(expected, word);
                                                           });
}

bool isSafe(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// A browser tells where the page that sends a request comes from, in one of these headers or more; other clients
// send none of them.
bool comesFromAnotherSite(const RequestHead& request) {
  const auto host = request.host.value_or("");
  return (request.fetchSite && shared::equalsIgnoringCase(*request.fetchSite, "cross-site")) ||
         (request.origin && !isSameOrigin(*request.origin, host)) ||
         (request.referer && !isSameOrigin(originOfUrl(*request.referer), host));
}

}  // namespace

CAccessRules::CAccessRules(Settings settings)
    : m_settings(std::move(settings)), m_hostNames(m_settings.machineName, m_settings.allowedHosts) {}

EVerdict CAccessRules::judge(const RequestHead& request) const {
  if (m_settings.allowExternalAccess)
    return EVerdict::kAllowed;
  // A request without a Host header comes from no browser.
  if (request.host && !request.host->empty() && !m_hostNames.admits(*request.host))
    return EVerdict::kForeignHost;
  if (changesSomething(request) && comesFromAnotherSite(request))
    return EVerdict::kAnotherSite;
  return EVerdict::kAllowed;
}

// A websocket counts as a change: it hears everything and may send.
bool CAccessRules::changesSomething(const RequestHead& request) const {
  if (!isSafe(request.method) || shared::startsWithIgnoringCase(request.target, m_settings.webSocketPrefix))
    return true;
  // A GET, or a HEAD, which would run what the GET runs were it routed.
  if (request.method == "OPTIONS" || !shared::startsWithIgnoringCase(request.target, m_settings.restPrefix))
    return false;
  static const auto patterns = [] {
    std::vector<rest::Words> split;
    for (const auto pattern : kChangingGets)
      split.push_back(rest::splitWords(pattern));
    return split;
  }();
  // The REST services' words hold the query, which the rules leave out.
  const auto path = request.target.substr(m_settings.restPrefix.size());
  rest::Words own;
  const auto& words = request.restWords && path.find_first_of("?#") == std::string_view::npos ? *request.restWords
                                                                                              : (own = wordsOf(path));
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const rest::Words& pattern) { return fits(pattern, words); });
}

}  // namespace web::access
