#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/web/edge/IWebServer.h"
#include "server/web/http/ConnectionLimits.h"
#include "server/web/http/Message.h"

namespace web::edge {

/// One listening socket, HTTP or HTTPS, served by event loops and a few workers that run the handler.
class CWebServer : public IWebServer {
public:
  /// Binds the socket, and throws when a port is busy. HTTPS takes its certificate and key from the application's
  /// "openSSL.server.*" settings; when those are unusable, the server speaks HTTP instead. The limits' number of
  /// pending connections gives way to what the process's descriptors allow. The handler must outlive the server;
  /// `serverName` is the text of the answers' "Server" header.
  CWebServer(const std::string& address, bool useSsl, std::uint16_t port, std::uint16_t securePort,
             http::IRequestHandler& handler, const http::ConnectionLimits& limits, const std::string& serverName);
  ~CWebServer() override;

  void start() override;
  void stop() override;

private:
  struct Implementation;
  std::unique_ptr<Implementation> m_implementation;
};

}  // namespace web::edge
