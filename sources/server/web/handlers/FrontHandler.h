#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/web/IWebServerConfigurator.h"
#include "server/web/handlers/HandlerWrappers.h"
#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Message.h"
#include "server/web/ws/Session.h"

namespace web::handlers {

class CRestRequestHandler;
class CWebsiteRequestHandler;

/// Judges every request's head (the access rules, then the login), then chooses its handler by the start of its target.
/// Once it is configured, any worker may ask.
class CFrontHandler : public http::IRequestHandler, public IWebServerConfigurator {
public:
  CFrontHandler(std::size_t maximumBodySize, const http::WebsocketLimits& webSockets = {});
  ~CFrontHandler() override;

  std::optional<http::Answer> admit(const http::Request& head) override;
  http::Answer handle(const http::Request& request) override;

  void websiteHandlerConfigure(const std::string& documentRoot) override;
  void websiteHandlerAddAlias(const std::string& alias, const std::string& folder) override;
  void restHandlerConfigure(const std::string& prefix) override;
  void restHandlerRegisterService(boost::shared_ptr<rest::service::IRestService> service) override;
  void webSocketConfigure(const std::string& prefix) override;
  void configureAuthentication(boost::shared_ptr<authentication::IAuthentication> authenticator) override;
  void configureLoginBan(boost::shared_ptr<authentication::CLoginBan> ban) override;
  void configureAccessRules(boost::shared_ptr<const access::CAccessRules> rules) override;
  void allowExternalAccess(bool allowed) override;

private:
  std::optional<http::Answer> judge(const http::Request& request, const std::vector<std::string>* restWords) const;
  http::Answer openWebSocket(const http::Request& request);
  CRestRequestHandler& restHandler();
  CWebsiteRequestHandler& websiteHandler();

  std::string m_documentRoot;
  std::string m_restPrefix;
  std::string m_webSocketPrefix;
  std::vector<boost::shared_ptr<rest::service::IRestService>> m_restServices;
  std::map<std::string, std::string> m_aliases;
  boost::shared_ptr<authentication::IAuthentication> m_authenticator;
  boost::shared_ptr<authentication::CLoginBan> m_loginBan;
  boost::shared_ptr<const access::CAccessRules> m_accessRules;
  std::shared_ptr<const CLoginCheck> m_login;  // of the authenticator and the ban; the websockets hold it too
  bool m_allowExternalAccess = false;
  const std::size_t m_maximumBodySize;
  const http::WebsocketLimits m_webSocketLimits;
  const ws::CPlaces m_webSocketPlaces;
  ws::CNotificationHub m_notifications;  // of every websocket session

  // Each built by the first request of its kind, once the services are registered, and shared by all.
  std::once_flag m_restMade;
  std::unique_ptr<CRestRequestHandler> m_restHandler;
  std::once_flag m_websiteMade;
  std::unique_ptr<CWebsiteRequestHandler> m_websiteHandler;
};

}  // namespace web::handlers
