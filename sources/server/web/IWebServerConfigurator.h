#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

namespace authentication {
class IAuthentication;
class CLoginBan;
}  // namespace authentication

namespace web::access {
class CAccessRules;
}

namespace web::rest::service {
class IRestService;
}

namespace web {

/// Says what a web server serves. To be used only before the server starts.
class IWebServerConfigurator {
public:
  virtual ~IWebServerConfigurator() = default;

  virtual void websiteHandlerConfigure(const std::string& documentRoot) = 0;
  /// Serves the folder under "/<alias>/". A second call for the same alias replaces the folder.
  virtual void websiteHandlerAddAlias(const std::string& alias, const std::string& folder) = 0;
  virtual void restHandlerConfigure(const std::string& prefix) = 0;
  virtual void restHandlerRegisterService(boost::shared_ptr<rest::service::IRestService> service) = 0;
  virtual void webSocketConfigure(const std::string& prefix) = 0;
  virtual void configureAuthentication(boost::shared_ptr<authentication::IAuthentication> authenticator) = 0;
  /// Makes an address that has failed to log in too often wait. Without a ban, every login is checked.
  virtual void configureLoginBan(boost::shared_ptr<authentication::CLoginBan> ban) = 0;
  /// Refuses what the rules refuse with 403, before the login and any handler. Without rules, nothing is refused.
  virtual void configureAccessRules(boost::shared_ptr<const access::CAccessRules> rules) = 0;
  /// Lets pages from other origins use the site and the REST services.
  virtual void allowExternalAccess(bool allowed) = 0;
};

}  // namespace web
