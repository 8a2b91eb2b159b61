#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <boost/shared_ptr.hpp>

#include "server/web/authentication/IAuthentication.h"
#include "server/web/poco/Http.h"

namespace web::poco {

using HandlerPointer = boost::shared_ptr<Poco::Net::HTTPRequestHandler>;

/// Lends a shared handler to one request, since POCO deletes what it is given, and adds the cross-origin headers.
class CHttpRequestHandlerContainer : public Poco::Net::HTTPRequestHandler {
public:
  CHttpRequestHandlerContainer(HandlerPointer handler, bool allowExternalAccess);

  void handleRequest(Request& request, Response& response) override;

private:
  const HandlerPointer m_handler;
  const bool m_allowExternalAccess;
};

/// Lets a request through to the handler, or answers it with the challenge to log in. Without an authenticator
/// everybody passes.
class CAuthenticationRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
  CAuthenticationRequestHandler(boost::shared_ptr<authentication::IAuthentication> authenticator,
                                HandlerPointer handler);

  void handleRequest(Request& request, Response& response) override;

private:
  bool admits(const Request& request) const;

  const boost::shared_ptr<authentication::IAuthentication> m_authenticator;
  const HandlerPointer m_handler;
};

}  // namespace web::poco
