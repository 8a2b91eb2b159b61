#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/web/IWebServer.h"
#include "server/web/edge/ConnectionLimits.h"

namespace web::edge {

/// One listening socket, HTTP or HTTPS, for the static site, the REST services and the websockets, served by one event
/// loop and a few workers that run the handlers.
class CWebServer : public IWebServer {
public:
  /// Binds the socket, and throws when a port is busy. HTTPS takes its certificate and key from the application's
  /// "openSSL.server.*" settings; when those are unusable, the server speaks HTTP instead. The limits' number of
  /// pending connections gives way to what the process's descriptors allow.
  CWebServer(const std::string& address, bool useSsl, std::uint16_t port, std::uint16_t securePort,
             const std::string& documentRoot, const std::string& restPrefix, const std::string& webSocketPrefix,
             bool allowExternalAccess, const ConnectionLimits& limits);
  ~CWebServer() override;

  void start() override;
  void stop() override;
  IWebServerConfigurator* getConfigurator() override;

private:
  struct Implementation;
  std::unique_ptr<Implementation> m_implementation;
};

}  // namespace web::edge
