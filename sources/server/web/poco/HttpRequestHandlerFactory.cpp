/*
 * Chooses the handler for each request by the prefix of its URI: WebSocket first, then REST, and
 * the website for the rest. Requests sent by a page of another site may be refused before that.
 * The REST and website handlers are built on first use, under a mutex, and then shared by later
 * requests, while each WebSocket request gets its own. The configuring methods take no lock, so
 * they belong before the first request.
 */
#include "server/web/poco/HttpRequestHandlerFactory.h"

#include <utility>

#include <Poco/Net/HTTPServerRequest.h>

#include "server/web/poco/Http.h"
#include "server/web/poco/RestRequestHandler.h"
#include "server/web/poco/SameOrigin.h"
#include "server/web/poco/WebSocketRequestHandler.h"
#include "server/web/poco/WebsiteRequestHandler.h"
#include "shared/Log.h"

namespace web::poco {
namespace {

class CForbiddenRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
  void handleRequest(Request&, Response& response) override { sendEmpty(response, Response::HTTP_FORBIDDEN); }
};

bool changesSomething(const Request& request) {
  const auto& method = request.getMethod();
  return method == Request::HTTP_POST || method == Request::HTTP_PUT || method == Request::HTTP_DELETE;
}

// A browser tells where the page that sends a request comes from; other clients send no Origin at all.
bool comesFromAnotherSite(const Request& request) {
  // The default for Host matters: without it, get would throw when the header is missing.
  return request.has("Origin") && !isSameOrigin(request.get("Origin"), request.get(Request::HOST, std::string()));
}

}  // namespace

// POCO deletes the returned handler after the request, so each call returns a new object, and the
// shared handlers go out only inside a container.
Poco::Net::HTTPRequestHandler* CHttpRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
  const auto& uri = request.getURI();
  // A WebSocket handshake is a GET, which changesSomething lets by, so it needs its own test.
  const bool isWebSocket = startsWithIgnoringCase(uri, m_webSocketPrefix);
  // Otherwise any page that a resident opens could drive the house through their browser.
  if (!m_allowExternalAccess && (isWebSocket || changesSomething(request)) && comesFromAnotherSite(request)) {
    // Reading Origin without a default can't throw here, as the check above passes only when the
    // header is present.
    VIRELO_LOG(warning) << "A request from another site is refused : [" << request.getMethod() << "] " << uri
                        << " from " << request.get("Origin");
    return new CForbiddenRequestHandler;
  }

  if (isWebSocket)
    return new CAuthenticationRequestHandler(m_authenticator,
                                             boost::make_shared<CWebSocketRequestHandler>(m_freeWebSockets));

  // With external access allowed, the container adds its headers to the login challenge too,
  // because the shared handler already includes the login step.
  auto handler = startsWithIgnoringCase(uri, m_restPrefix) ? getRestHandler() : getWebsiteHandler();
  return new CHttpRequestHandlerContainer(std::move(handler), m_allowExternalAccess);
}

HandlerPointer CHttpRequestHandlerFactory::getRestHandler() {
  // Without the lock, two simultaneous first requests could both build the handler and assign the
  // same pointer.
  const std::lock_guard lock(m_mutex);
  if (!m_restHandler)
    m_restHandler =
        behindLogin(boost::make_shared<CRestRequestHandler>(m_restPrefix, m_restServices, m_maximumBodySize));
  return m_restHandler;
}

HandlerPointer CHttpRequestHandlerFactory::getWebsiteHandler() {
  const std::lock_guard lock(m_mutex);
  if (!m_websiteHandler)
    m_websiteHandler = behindLogin(boost::make_shared<CWebsiteRequestHandler>(m_documentRoot, m_aliases));
  return m_websiteHandler;
}

HandlerPointer CHttpRequestHandlerFactory::behindLogin(HandlerPointer handler) const {
  return boost::make_shared<CAuthenticationRequestHandler>(m_authenticator, std::move(handler));
}

void CHttpRequestHandlerFactory::websiteHandlerConfigure(const std::string& documentRoot) {
  m_documentRoot = documentRoot;
}

// Adding an alias again replaces its folder.
void CHttpRequestHandlerFactory::websiteHandlerAddAlias(const std::string& alias, const std::string& folder) {
  m_aliases[alias] = folder;
}

void CHttpRequestHandlerFactory::restHandlerConfigure(const std::string& prefix) {
  m_restPrefix = prefix;
}

void CHttpRequestHandlerFactory::restHandlerRegisterService(boost::shared_ptr<rest::service::IRestService> service) {
  m_restServices.push_back(std::move(service));
}

void CHttpRequestHandlerFactory::webSocketConfigure(const std::string& prefix) {
  m_webSocketPrefix = prefix;
}

// A REST or website handler that is already built keeps the authenticator it was given, so a later
// change would reach only new WebSocket handlers.
void CHttpRequestHandlerFactory::configureAuthentication(
    boost::shared_ptr<authentication::IAuthentication> authenticator) {
  m_authenticator = std::move(authenticator);
}

// Controls both the refusal of other sites and the cross-origin headers. It is read on each
// request, so it also applies to handlers already built.
void CHttpRequestHandlerFactory::allowExternalAccess(bool allowed) {
  m_allowExternalAccess = allowed;
}

}  // namespace web::poco
