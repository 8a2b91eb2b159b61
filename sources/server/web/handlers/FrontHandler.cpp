/*
 * Decides whether an HTTP request may pass, then has it answered by a websocket handshake, the
 * REST handler or the website handler. `admit` judges a head on its own; `handle` judges the
 * requests not yet marked as admitted, then compares the target with the configured prefixes, the
 * websocket's first. The configuring methods write plain members without a lock, so they must be
 * done before requests arrive. The REST and website handlers are built once, from the settings as
 * they stand at the first request of their kind.
 */
#include "server/web/handlers/FrontHandler.h"

#include <optional>
#include <string_view>
#include <utility>

#include "server/logging/RefusalLog.h"
#include "server/web/access/AccessRules.h"
#include "server/web/handlers/RestRequestHandler.h"
#include "server/web/handlers/WebsiteRequestHandler.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace web::handlers {
namespace {

// Keeps a header that is absent apart from one that is present but empty.
std::optional<std::string_view> header(const http::Request& request, std::string_view name) {
  const auto* value = request.find(name);
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

access::RequestHead headOf(const http::Request& request, const rest::Words* restWords) {
  return {request.method,
          request.target,
          header(request, "Host"),
          header(request, "Origin"),
          header(request, "Referer"),
          header(request, "Sec-Fetch-Site"),
          restWords};
}

const char* kindOf(access::EVerdict verdict) {
  // Every verdict but kForeignHost reads as another site, so this is asked only once a request is
  // known to be refused.
  return verdict == access::EVerdict::kForeignHost ? "requests for another host" : "requests from another site";
}

}  // namespace

// Starting with a check that has no authenticator keeps `m_login` from being null, so `judge`
// calls it untested and everybody passes until a login is configured.
CFrontHandler::CFrontHandler(std::size_t maximumBodySize, const http::WebsocketLimits& webSockets)
    : m_login(std::make_shared<CLoginCheck>(nullptr, nullptr)),
      m_maximumBodySize(maximumBodySize),
      m_webSocketLimits(webSockets),
      m_webSocketPlaces(webSockets.mostSessions) {}

// Defined here because the header only declares the two handler classes, and their unique_ptr
// members need the complete types to delete them.
CFrontHandler::~CFrontHandler() = default;

std::optional<http::Answer> CFrontHandler::admit(const http::Request& head) {
  const shared::CLogSource from(head.peer);
  // The target is not split at this stage, so the access rules get no REST words.
  return judge(head, nullptr);
}

// The access rules come before the login, so a request they refuse has no password checked and no
// failed login counted.
std::optional<http::Answer> CFrontHandler::judge(const http::Request& request, const rest::Words* restWords) const {
  const auto& target = request.target;
  const auto head = headOf(request, restWords);
  if (const auto verdict = m_accessRules ? m_accessRules->judge(head) : access::EVerdict::kAllowed;
      verdict != access::EVerdict::kAllowed) {
    // The first of the three headers that is present names the page, even when its value is empty;
    // the log line then leaves out " from ".
    const auto page = head.origin.value_or(head.referer.value_or(head.fetchSite.value_or("")));
    VIRELO_LOG_REFUSAL(request.peer, kindOf(verdict))
        << (verdict == access::EVerdict::kForeignHost ? "A request for another host" : "A request from another site")
        << " is refused : [" << shared::requestExcerpt(head.method) << "] " << shared::requestExcerpt(target) << " for "
        << shared::requestExcerpt(head.host.value_or("")) << (page.empty() ? "" : " from ")
        << shared::requestExcerpt(page);
    return http::Answer{403};
  }
  // The cross-origin headers must be added to a refusal here, as `handle` returns it before
  // reaching its own call.
  auto refusal = m_login->refuse(request);
  // A refusal's answers are the site's too, and cross-origin pages may read them.
  if (refusal && m_allowExternalAccess && !shared::startsWithIgnoringCase(target, m_webSocketPrefix))
    addCorsHeaders(*refusal);
  return refusal;
}

http::Answer CFrontHandler::handle(const http::Request& request) {
  const shared::CLogSource from(request.peer);
  const auto& target = request.target;
  if (shared::startsWithIgnoringCase(target, m_webSocketPrefix)) {
    // A request admitted earlier is not judged twice, which would check its password a second
    // time.
    if (!request.isAdmitted) {
      if (auto refusal = judge(request, nullptr))
        return std::move(*refusal);
    }
    return openWebSocket(request);
  }

  const auto isRest = shared::startsWithIgnoringCase(target, m_restPrefix);
  // Split and decoded once, for the access rules and the routes; a target that cannot be is left to the REST
  // services, which tell why.
  std::optional<rest::Words> words;
  if (isRest) {
    try {
      // The target has matched the prefix, so it is at least as long and `substr` stays in range.
      // With the prefix "/rest", "/rest/room%201" leaves "/room%201", whose word is decoded to
      // "room 1".
      words = CRestRequestHandler::parseUrl(target.substr(m_restPrefix.size()));
    } catch (const std::exception&) {
      words.reset();
    }
  }
  // Null words make the REST handler parse the target again inside its own try block, where the
  // same failure becomes an error answer. Otherwise the pointer is to the local `words`, which
  // lives until the answer is made.
  const auto* restWords = words ? &*words : nullptr;
  if (!request.isAdmitted) {
    if (auto refusal = judge(request, restWords))
      return std::move(*refusal);
  }
  auto answer = isRest ? restHandler().handle(request, restWords) : websiteHandler().handle(request);
  // A websocket's handshake has returned above and gets none of these headers.
  if (m_allowExternalAccess)
    addCorsHeaders(answer);
  return answer;
}

http::Answer CFrontHandler::openWebSocket(const http::Request& request) {
  return ws::handshake(request, [&]() -> std::shared_ptr<ws::CSession> {
    // The place moves into the session below, so that it is held by the session and not by this
    // request.
    auto place = m_webSocketPlaces.take(request.peer);
    if (!place)
      return nullptr;
    // Both functions hold the login check themselves, as the session outlasts the request. A login
    // configured later makes a new check and leaves this one as it was.
    ws::LoginWatch login{
        [check = m_login] { return check->version(); },
        [check = m_login, authorization = request.get("Authorization")] { return check->accepts(authorization); }};
    return std::make_shared<ws::CSession>(m_notifications, m_webSocketLimits, std::move(place), std::move(login));
  });
}

CRestRequestHandler& CFrontHandler::restHandler() {
  // Workers that arrive together wait for the one that builds the handler. Should building throw,
  // the flag stays unset and the next request tries again.
  std::call_once(m_restMade, [this] {
    m_restHandler = std::make_unique<CRestRequestHandler>(m_restPrefix, m_restServices, m_maximumBodySize);
  });
  return *m_restHandler;
}

CWebsiteRequestHandler& CFrontHandler::websiteHandler() {
  // With a flag of its own, building this handler does not hold up REST requests.
  std::call_once(m_websiteMade,
                 [this] { m_websiteHandler = std::make_unique<CWebsiteRequestHandler>(m_documentRoot, m_aliases); });
  return *m_websiteHandler;
}

void CFrontHandler::websiteHandlerConfigure(const std::string& documentRoot) {
  m_documentRoot = documentRoot;
}

void CFrontHandler::websiteHandlerAddAlias(const std::string& alias, const std::string& folder) {
  // An alias given twice keeps the last folder.
  m_aliases[alias] = folder;
}

void CFrontHandler::restHandlerConfigure(const std::string& prefix) {
  m_restPrefix = prefix;
}

void CFrontHandler::restHandlerRegisterService(boost::shared_ptr<rest::service::IRestService> service) {
  // The REST handler takes its own copy of this list when it is built, so a service added after
  // the first REST request is not reached.
  m_restServices.push_back(std::move(service));
}

void CFrontHandler::webSocketConfigure(const std::string& prefix) {
  m_webSocketPrefix = prefix;
}

void CFrontHandler::configureAuthentication(boost::shared_ptr<authentication::IAuthentication> authenticator) {
  m_authenticator = std::move(authenticator);
  // The check's members are const, so a new one is made. The ban's setter does the same, and the
  // two may be called in either order.
  m_login = std::make_shared<CLoginCheck>(m_authenticator, m_loginBan);
}

void CFrontHandler::configureLoginBan(boost::shared_ptr<authentication::CLoginBan> ban) {
  m_loginBan = std::move(ban);
  m_login = std::make_shared<CLoginCheck>(m_authenticator, m_loginBan);
}

void CFrontHandler::configureAccessRules(boost::shared_ptr<const access::CAccessRules> rules) {
  m_accessRules = std::move(rules);
}

void CFrontHandler::allowExternalAccess(bool allowed) {
  m_allowExternalAccess = allowed;
}

}  // namespace web::handlers
