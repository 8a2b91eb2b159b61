/*
 * Two handlers that wrap another. One lends a shared handler to a single request, adding
 * cross-origin headers on the way when they are allowed; the other forwards a request only if its
 * login passes, and otherwise answers 401 itself. Both hold the inner handler through a shared
 * pointer, so deleting a wrapper doesn't destroy a handler that someone else still owns.
 */
#include "server/web/poco/HandlerWrappers.h"

#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>

#include "shared/exception/Exception.h"

namespace web::poco {

CHttpRequestHandlerContainer::CHttpRequestHandlerContainer(HandlerPointer handler, bool allowExternalAccess)
    : m_handler(std::move(handler)), m_allowExternalAccess(allowExternalAccess) {}

void CHttpRequestHandlerContainer::handleRequest(Request& request, Response& response) {
  // A null handler is accepted at construction and only reported here, before the response has
  // been touched.
  if (!m_handler)
    throw shared::exception::CNullReference("requestHandler must be defined in CHttpRequestHandlerContainer");

  // The headers must be in place before the handler runs, because it sends the response header
  // itself.
  if (m_allowExternalAccess) {
    response.add("Access-Control-Allow-Origin", "*");
    response.add("Access-Control-Allow-Credentials", "true");
    response.add("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS, POST, PUT, DELETE");
    response.add("Access-Control-Allow-Headers",
                 "Access-Control-Allow-Headers, Access-Control-Allow-Methods, Origin,Accept, X-Requested-With, "
                 "Content-Type, Access-Control-Allow-Origin, Access-Control-Request-Methods, "
                 "Access-Control-Request-Method, Access-Control-Request-Headers");
  }
  m_handler->handleRequest(request, response);
}

CAuthenticationRequestHandler::CAuthenticationRequestHandler(
    boost::shared_ptr<authentication::IAuthentication> authenticator, HandlerPointer handler)
    : m_authenticator(std::move(authenticator)), m_handler(std::move(handler)) {}

void CAuthenticationRequestHandler::handleRequest(Request& request, Response& response) {
  if (admits(request))
    return m_handler->handleRequest(request, response);

  // This adds the challenge header, so it has to precede sendEmpty, which sends the header off.
  response.requireAuthentication("Virelo");
  sendEmpty(response, Response::HTTP_UNAUTHORIZED);
}

bool CAuthenticationRequestHandler::admits(const Request& request) const {
  if (!m_authenticator || !m_authenticator->isAuthenticationActive())
    return true;

  try {
    const Poco::Net::HTTPBasicCredentials credentials(request);
    // A Poco exception thrown by the authenticator also counts as a refusal; other exception types
    // reach the caller.
    return m_authenticator->authenticate(credentials.getUsername(), credentials.getPassword());
  } catch (const Poco::Exception&) {  // no credentials, or those of another scheme
    return false;
  }
}

}  // namespace web::poco
