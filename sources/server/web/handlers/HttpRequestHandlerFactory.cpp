/*
 * Admits or refuses HTTP requests and sends the admitted ones to a websocket session, the REST
 * handler or the website handler. `handle` calls `admit` itself when a request is not yet marked
 * as admitted, then chooses by the target's prefix. The two handlers are made on first use under
 * one mutex and shared afterwards, while websockets draw on an atomic count of free places. The
 * settings are written without that mutex, so they must be complete before requests are served.
 */
#include "server/web/handlers/HttpRequestHandlerFactory.h"

#include <optional>
#include <string_view>
#include <utility>

#include "server/logging/RefusalLog.h"
#include "server/web/access/AccessRules.h"
#include "server/web/handlers/Http.h"
#include "server/web/handlers/RestRequestHandler.h"
#include "server/web/handlers/WebsiteRequestHandler.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace web::handlers {
namespace {

std::optional<std::string_view> header(const http::Request& request, std::string_view name) {
  const auto* value = request.find(name);
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

access::RequestHead headOf(const http::Request& request) {
  return {request.method,
          request.target,
          header(request, "Host"),
          header(request, "Origin"),
          header(request, "Referer"),
          header(request, "Sec-Fetch-Site")};
}

// Meant for refused verdicts only, as whatever is not kForeignHost is described as another site.
const char* kindOf(access::EVerdict verdict) {
  return verdict == access::EVerdict::kForeignHost ? "requests for another host" : "requests from another site";
}

// One of the websockets' places, taken while there is one free, and given back with the session.
std::shared_ptr<void> takePlace(const std::shared_ptr<std::atomic<int>>& freePlaces) {
  // Testing and taking are one atomic step, so two threads cannot both get the last place. With 1
  // free, the first caller sees 1 and leaves 0; the second sees 0, leaves -1 and puts the count
  // back to 0.
  if ((*freePlaces)-- <= 0) {
    ++*freePlaces;
    return nullptr;
  }
  // The pointer serves only as a non-null token: its deleter frees no memory but counts the place
  // back. The deleter holds the counter too, so a session may give its place back after the
  // factory is gone.
  return std::shared_ptr<void>(freePlaces.get(), [freePlaces](void*) { ++*freePlaces; });
}

}  // namespace

CHttpRequestHandlerFactory::CHttpRequestHandlerFactory(int maximumWebSockets, std::size_t maximumBodySize,
                                                       const ws::SessionTimes& webSocketTimes)
    : m_maximumBodySize(maximumBodySize),
      m_webSocketTimes(webSocketTimes),
      m_freeWebSockets(std::make_shared<std::atomic<int>>(maximumWebSockets)) {}

std::optional<http::Answer> CHttpRequestHandlerFactory::admit(const http::Request& request) {
  const auto& target = request.target;
  const auto head = headOf(request);
  // Without access rules every request goes on to the login.
  if (const auto verdict = m_accessRules ? m_accessRules->judge(head) : access::EVerdict::kAllowed;
      verdict != access::EVerdict::kAllowed) {
    // Origin is preferred to Referer, and Referer to Sec-Fetch-Site; a header that is present but
    // empty still wins over the next.
    const auto page = head.origin.value_or(head.referer.value_or(head.fetchSite.value_or("")));
    VIRELO_LOG_REFUSAL(request.peer, kindOf(verdict))
        << (verdict == access::EVerdict::kForeignHost ? "A request for another host" : "A request from another site")
        << " is refused : [" << head.method << "] " << shared::excerpt(target) << " for "
        << shared::excerpt(head.host.value_or("")) << (page.empty() ? "" : " from ") << shared::excerpt(page);
    // Returning before the login means that such a request never has its password tried.
    return http::Answer{403};
  }
  // Built for this one call from the current settings; it has no handler to pass the request to,
  // as only its refusal is wanted.
  auto refusal = CAuthenticationRequestHandler(m_authenticator, m_loginBan, nullptr).refuse(request);
  // A refusal's answers are the site's too, and cross-origin pages may read them.
  if (refusal && !startsWithIgnoringCase(target, m_webSocketPrefix))
    CHttpRequestHandlerContainer(nullptr, m_allowExternalAccess).addHeaders(*refusal);
  return refusal;
}

http::Answer CHttpRequestHandlerFactory::handle(const http::Request& request) {
  // Skipping this for an admitted request spares a second password check.
  if (!request.isAdmitted) {
    if (auto refusal = admit(request))
      return std::move(*refusal);
  }
  const auto& target = request.target;
  if (startsWithIgnoringCase(target, m_webSocketPrefix))
    return openWebSocket(request);

  // Websocket targets have already left, so the website gets whatever does not match the REST
  // prefix.
  auto handler = startsWithIgnoringCase(target, m_restPrefix) ? getRestHandler() : getWebsiteHandler();
  return CHttpRequestHandlerContainer(std::move(handler), m_allowExternalAccess).handle(request);
}

http::Answer CHttpRequestHandlerFactory::openWebSocket(const http::Request& request) {
  return ws::handshake(request, [this]() -> std::shared_ptr<ws::CSession> {
    // The place is taken only when the handshake asks for a session, and a null session tells it
    // that none is free.
    auto place = takePlace(m_freeWebSockets);
    if (!place)
      return nullptr;
    return std::make_shared<ws::CSession>(m_webSocketTimes, std::move(place));
  });
}

HandlerPointer CHttpRequestHandlerFactory::getRestHandler() {
  // The lock covers both the test and the making, so that simultaneous first requests share one
  // handler. It is released on return, before the request is handled.
  const std::lock_guard lock(m_mutex);
  if (!m_restHandler)
    m_restHandler = std::make_shared<CRestRequestHandler>(m_restPrefix, m_restServices, m_maximumBodySize);
  return m_restHandler;
}

HandlerPointer CHttpRequestHandlerFactory::getWebsiteHandler() {
  // Shares the REST handler's mutex, so making either one briefly holds up requests for both.
  const std::lock_guard lock(m_mutex);
  if (!m_websiteHandler)
    m_websiteHandler = std::make_shared<CWebsiteRequestHandler>(m_documentRoot, m_aliases);
  return m_websiteHandler;
}

void CHttpRequestHandlerFactory::websiteHandlerConfigure(const std::string& documentRoot) {
  m_documentRoot = documentRoot;
}

void CHttpRequestHandlerFactory::websiteHandlerAddAlias(const std::string& alias, const std::string& folder) {
  // A repeated alias replaces the folder given before.
  m_aliases[alias] = folder;
}

void CHttpRequestHandlerFactory::restHandlerConfigure(const std::string& prefix) {
  // The REST handler is given this prefix when it is made, while `handle` reads it for every
  // request; changing it later would leave the two in disagreement.
  m_restPrefix = prefix;
}

void CHttpRequestHandlerFactory::restHandlerRegisterService(boost::shared_ptr<rest::service::IRestService> service) {
  // Only services registered before the first REST request reach the handler, which is made from
  // this list once.
  m_restServices.push_back(std::move(service));
}

void CHttpRequestHandlerFactory::webSocketConfigure(const std::string& prefix) {
  m_webSocketPrefix = prefix;
}

void CHttpRequestHandlerFactory::configureAuthentication(
    boost::shared_ptr<authentication::IAuthentication> authenticator) {
  // Read again by every `admit`, unlike the settings that the two handlers are made from.
  m_authenticator = std::move(authenticator);
}

void CHttpRequestHandlerFactory::configureLoginBan(boost::shared_ptr<authentication::CLoginBan> ban) {
  m_loginBan = std::move(ban);
}

void CHttpRequestHandlerFactory::configureAccessRules(boost::shared_ptr<const access::CAccessRules> rules) {
  m_accessRules = std::move(rules);
}

void CHttpRequestHandlerFactory::allowExternalAccess(bool allowed) {
  m_allowExternalAccess = allowed;
}

}  // namespace web::handlers
