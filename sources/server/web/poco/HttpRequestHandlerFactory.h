#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "server/web/IWebServer.h"
#include "server/web/poco/HandlerWrappers.h"

namespace web::poco {

/// Chooses a request's handler by the start of its URI. Once it is configured, any thread may ask.
class CHttpRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory, public IWebServerConfigurator {
public:
  CHttpRequestHandlerFactory(int maximumWebSockets, std::size_t maximumBodySize)
      : m_maximumBodySize(maximumBodySize), m_freeWebSockets(maximumWebSockets) {}

  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

  void websiteHandlerConfigure(const std::string& documentRoot) override;
  void websiteHandlerAddAlias(const std::string& alias, const std::string& folder) override;
  void restHandlerConfigure(const std::string& prefix) override;
  void restHandlerRegisterService(boost::shared_ptr<rest::service::IRestService> service) override;
  void webSocketConfigure(const std::string& prefix) override;
  void configureAuthentication(boost::shared_ptr<authentication::IAuthentication> authenticator) override;
  void allowExternalAccess(bool allowed) override;

private:
  HandlerPointer getRestHandler();
  HandlerPointer getWebsiteHandler();
  HandlerPointer behindLogin(HandlerPointer handler) const;

  std::string m_documentRoot;
  std::string m_restPrefix;
  std::string m_webSocketPrefix;
  std::vector<boost::shared_ptr<rest::service::IRestService>> m_restServices;
  std::map<std::string, std::string> m_aliases;
  boost::shared_ptr<authentication::IAuthentication> m_authenticator;
  bool m_allowExternalAccess = false;
  const std::size_t m_maximumBodySize;
  std::atomic<int> m_freeWebSockets;

  std::mutex m_mutex;  // guards the two handlers, each built by the first request of its kind and shared by all
  HandlerPointer m_restHandler;
  HandlerPointer m_websiteHandler;
};

}  // namespace web::poco
