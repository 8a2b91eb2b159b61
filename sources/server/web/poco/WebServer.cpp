#include "server/web/poco/WebServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <Poco/ErrorHandler.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Util/Application.h>

#include "server/IRunningInformation.h"
#include "server/web/poco/ConnectionPool.h"
#include "server/web/poco/HttpRequestHandlerFactory.h"
#include "shared/Log.h"
#include "shared/ServiceLocator.h"
#include "shared/exception/Exception.h"

namespace web::poco {
namespace {

using Poco::Net::IPAddress;
using Poco::Net::ServerSocket;
using Poco::Net::SocketAddress;

// Connections whose request has not come yet wait in it too, as many as an attack may open at once.
constexpr int kBacklog = 4096;
constexpr int kLingerSeconds = 2;

// A websocket keeps its worker for life; the difference is left for the other requests.
constexpr std::size_t kMaximumWorkers = 128;
constexpr int kMaximumWebSockets = 112;

void warnLoudly(std::size_t width, std::initializer_list<const char*> lines) {
  VIRELO_LOG(warning) << std::string(width, '*');
  for (const auto* line : lines)
    VIRELO_LOG(warning) << line;
  VIRELO_LOG(warning) << std::string(width, '*');
}

IPAddress parseOrWildcard(const std::string& text) {
  IPAddress address;
  if (!text.empty() && text != "0.0.0.0" && !IPAddress::tryParse(text, address))
    warnLoudly(55, {"Invalid IP address provided in web server configuration", "Listening on any ip address"});
  return address;
}

ServerSocket listenOn(ServerSocket socket, const SocketAddress& address) {
  // Reusing the port would let a second server share it unnoticed.
  socket.bind(address, /*reuseAddress*/ true, /*reusePort*/ false);
  socket.listen(kBacklog);
  socket.setLinger(true, kLingerSeconds);
  return socket;
}

Poco::Net::Context::Ptr serverTlsContext() {
  // Left to itself, POCO asks every client for a certificate.
  const std::string verificationMode = "openSSL.server.verificationMode";
  auto& configuration = Poco::Util::Application::instance().config();
  if (!configuration.has(verificationMode))
    configuration.setString(verificationMode, "none");
  return Poco::Net::SSLManager::instance().defaultServerContext();
}

struct Listener {
  ServerSocket socket;
  Poco::Net::Context::Ptr tls;  // the handshake is the connection pool's
};

std::optional<Listener> listenSecurely(const SocketAddress& address) {
  try {
    auto tls = serverTlsContext();
    return Listener{listenOn(ServerSocket(), address), tls};
  } catch (const Poco::Exception& exception) {
    if (exception.code() == EADDRINUSE)
      throw;
    VIRELO_LOG(error) << "Fail to configure HTTPS: " << exception.message();
  } catch (const std::exception& exception) {
    VIRELO_LOG(error) << "Fail to configure HTTPS: " << exception.what();
  }
  warnLoudly(58, {"Using HTTP instead of HTTPS due to malformed configuration"});
  return std::nullopt;
}

Listener openListener(const std::string& address, bool useSsl, std::uint16_t port, std::uint16_t securePort) {
  auto plain = listenOn(ServerSocket(), SocketAddress(parseOrWildcard(address), port));
  if (!useSsl)
    return {plain, {}};

  plain.close();  // both ports may be the same
  const std::string host = address.empty() ? "0.0.0.0" : address;
  if (auto secure = listenSecurely(SocketAddress(host, securePort)))
    return *secure;
  return {listenOn(ServerSocket(), SocketAddress(host, port)), {}};
}

// Each waiting connection holds a descriptor, and the workers, the database and the plugins need theirs.
ConnectionLimits withPendingAllowed(ConnectionLimits limits) {
  constexpr rlim_t kMostPending = 4096;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0)
    limits.maximumPending = static_cast<std::size_t>(std::min(kMostPending, descriptors.rlim_cur / 2));
  return limits;
}

Poco::Net::HTTPServerParams::Ptr makeParameters() {
  const auto running = shared::CServiceLocator::instance().get<IRunningInformation>();
  Poco::Net::HTTPServerParams::Ptr parameters = new Poco::Net::HTTPServerParams;
  parameters->setServerName("Virelo");
  parameters->setSoftwareVersion(running->getSoftwareVersion().get<std::string>("version"));
  parameters->setKeepAlive(false);
  return parameters;
}

// Clients leave, stall and botch their handshakes every day. POCO reports some of that as plain input/output errors.
bool isClientsDoing(const Poco::Exception& exception) {
  return dynamic_cast<const Poco::TimeoutException*>(&exception) ||
         (dynamic_cast<const Poco::IOException*>(&exception) && !dynamic_cast<const Poco::FileException*>(&exception));
}

}  // namespace

struct CWebServer::Implementation {
  Implementation(const Listener& listener, const ConnectionLimits& limits)
      : factory(Poco::makeShared<CHttpRequestHandlerFactory>(kMaximumWebSockets, limits.maximumBodySize)),
        pool(
            listener.socket, kMaximumWorkers, [this](const auto& socket) { serve(socket); }, withPendingAllowed(limits),
            listener.tls) {}

  void serve(Poco::Net::StreamSocket socket) const {
    try {
      socket.setSendTimeout(parameters->getTimeout());  // POCO limits only the wait for a request
      Poco::Net::HTTPServerConnection(socket, parameters, factory).run();
    } catch (const Poco::Exception& exception) {
      if (isClientsDoing(exception))
        VIRELO_LOG(debug) << "Web connection lost : " << exception.displayText();
      else
        Poco::ErrorHandler::handle(exception);
    } catch (const std::exception& exception) {
      Poco::ErrorHandler::handle(exception);
    } catch (...) {
      Poco::ErrorHandler::handle();
    }
  }

  Poco::SharedPtr<CHttpRequestHandlerFactory> factory;
  Poco::Net::HTTPServerParams::Ptr parameters = makeParameters();
  CConnectionPool pool;  // last, so that its workers have ended before the others go
};

CWebServer::CWebServer(const std::string& address, bool useSsl, std::uint16_t port, std::uint16_t securePort,
                       const std::string& documentRoot, const std::string& restPrefix,
                       const std::string& webSocketPrefix, bool allowExternalAccess, const ConnectionLimits& limits)
    : m_implementation(std::make_unique<Implementation>(openListener(address, useSsl, port, securePort), limits)) {
  auto& factory = *m_implementation->factory;
  factory.websiteHandlerConfigure(documentRoot);
  factory.restHandlerConfigure(restPrefix);
  factory.webSocketConfigure(webSocketPrefix);
  factory.allowExternalAccess(allowExternalAccess);
}

CWebServer::~CWebServer() = default;

void CWebServer::start() {
  m_implementation->pool.start();
}

void CWebServer::stop() {
  m_implementation->pool.stop();
}

IWebServerConfigurator* CWebServer::getConfigurator() {
  return m_implementation->factory.get();
}

}  // namespace web::poco
