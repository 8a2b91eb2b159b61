#include "server/web/edge/WebServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Util/Application.h>
#include <openssl/ssl.h>

#include "server/web/edge/Budget.h"
#include "server/web/edge/Descriptor.h"
#include "server/web/edge/EventLoop.h"
#include "shared/Log.h"
#include "shared/Text.h"

namespace web::edge {
namespace {

using Poco::Net::IPAddress;
using Poco::Net::SocketAddress;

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

// Closing a connection never lingers: the listener sets no linger for the connections to inherit.
std::shared_ptr<CDescriptor> listenOn(const SocketAddress& address, const http::ConnectionLimits& limits) {
  auto socket = std::make_shared<CDescriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // Reusing the port would let a second server share it unnoticed; reusing the address lets a restart bind at once.
  const int yes = 1;
  ::setsockopt(socket->get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(socket->get(), address.addr(), address.length()) != 0 || ::listen(socket->get(), limits.backlog) != 0)
    throw std::system_error(errno, std::generic_category(), "Fail to listen on " + address.toString());
  // Most clients send their request with the connection's last packet: the loop then reads it at once.
  const auto seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limits.requestDeadline).count());
  ::setsockopt(socket->get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
  return socket;
}

Poco::Net::Context::Ptr serverTlsContext() {
  // Left to itself, the TLS library's settings ask every client for a certificate, and take any cipher in the
  // client's order. TLS 1.2 gets forward secrecy and authenticated encryption only; TLS 1.3 has nothing else.
  constexpr struct {
    const char* key;
    const char* value;
  } kDefaults[] = {
      {"openSSL.server.verificationMode", "none"},
      {"openSSL.server.cipherList",
       "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
       "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305"},
      {"openSSL.server.preferServerCiphers", "true"},
  };
  auto& configuration = Poco::Util::Application::instance().config();
  for (const auto& [key, value] : kDefaults)
    if (!configuration.has(key))
      configuration.setString(key, value);
  auto context = Poco::Net::SSLManager::instance().defaultServerContext();
  SSL_CTX_set_options(context->sslContext(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_min_proto_version(context->sslContext(), TLS1_2_VERSION);
  return context;
}

struct Listener {
  std::shared_ptr<CDescriptor> socket;
  Poco::Net::Context::Ptr tls;
};

std::string settingOf(const char* key) {
  return Poco::Util::Application::instance().config().getString(key, "");
}

// Served in clear instead, the login's password would be sent in clear: HTTPS that can't be had ends the start, naming
// the file. The key's file may hold the certificate too, as the TLS library allows.
Listener listenSecurely(const SocketAddress& address, const http::ConnectionLimits& limits) {
  const auto key = settingOf("openSSL.server.privateKeyFile");
  const auto certificate = settingOf("openSSL.server.certificateFile");
  if (key.empty())
    throw std::runtime_error("HTTPS is asked, but openSSL.server.privateKeyFile names no key");
  for (const auto& [what, path, setting] :
       {std::tuple{"key", key, "privateKeyFile"}, std::tuple{"certificate", certificate, "certificateFile"}}) {
    if (path.empty() || std::ifstream(path).good())
      continue;
    throw std::runtime_error(shared::concat("HTTPS is asked, but its ", what, " ", path, " (openSSL.server.", setting,
                                            ") can't be read: ", std::strerror(errno)));
  }
  Poco::Net::Context::Ptr tls;
  try {
    tls = serverTlsContext();
  } catch (const Poco::Exception& exception) {
    throw std::runtime_error(shared::concat("HTTPS is asked, but its key ", key, " or its certificate ",
                                            certificate.empty() ? key : certificate,
                                            " can't be used: ", exception.displayText()));
  }
  return {listenOn(address, limits), tls};
}

Listener openListener(const std::string& address, bool useSsl, std::uint16_t port, std::uint16_t securePort,
                      const http::ConnectionLimits& limits) {
  if (!useSsl)
    return {listenOn(SocketAddress(parseOrWildcard(address), port), limits), {}};
  return listenSecurely(SocketAddress(address.empty() ? "0.0.0.0" : address, securePort), limits);
}

// The soft limit of open files is raised to the hard one first: the soft one of a shell is often a thousand or so.
http::ConnectionLimits withDescriptorsAllowed(http::ConnectionLimits limits) {
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0)
    return limits;
  if (descriptors.rlim_cur < descriptors.rlim_max) {
    rlimit raised{descriptors.rlim_max, descriptors.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      descriptors = raised;
  }
  const auto reserved = limits.reservedDescriptors;
  const auto usable =
      static_cast<std::size_t>(std::min<rlim_t>(descriptors.rlim_cur, 2 * limits.mostConnections + reserved));
  limits.maximumConnections = std::max(limits.fewestConnections, (usable - std::min(usable, reserved)) / 2);
  limits.maximumPending = std::min(limits.mostPendingAllowed, limits.maximumConnections);
  return limits;
}

std::size_t loopCount(const http::ConnectionLimits& limits) {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, limits.mostLoops);
}

}  // namespace

struct CWebServer::Implementation {
  Implementation(Listener opened, http::IRequestHandler& handler, const http::ConnectionLimits& asked,
                 const std::string& serverName)
      : listener(std::move(opened)),
        limits(withDescriptorsAllowed(asked)),
        budgets(limits),
        workers(limits.maximumWorkers) {
    // The connections and their budgets are the server's, whichever loop holds them; the workers' turns are shared.
    auto shared = limits;
    const auto count = loopCount(limits);
    shared.maximumHandled = std::max<std::size_t>(1, shared.maximumHandled / count);
    for (std::size_t index = 0; index < count; ++index)
      loops.push_back(std::make_unique<CEventLoop>(listener.socket->get(),
                                                   listener.tls ? listener.tls->sslContext() : nullptr, handler,
                                                   workers, budgets, shared, serverName));
  }

  ~Implementation() { stop(); }

  void stop() {
    for (const auto& loop : loops)
      loop->stop();
    workers.stop();
  }

  Listener listener;
  const http::ConnectionLimits limits;
  Budgets budgets;
  CWorkers workers;
  std::vector<std::unique_ptr<CEventLoop>> loops;  // last, so that they have stopped before the others go
};

CWebServer::CWebServer(const std::string& address, bool useSsl, std::uint16_t port, std::uint16_t securePort,
                       http::IRequestHandler& handler, const http::ConnectionLimits& limits,
                       const std::string& serverName)
    : m_implementation(std::make_unique<Implementation>(openListener(address, useSsl, port, securePort, limits),
                                                        handler, limits, serverName)) {}

CWebServer::~CWebServer() = default;

void CWebServer::start() {
  for (const auto& loop : m_implementation->loops)
    loop->start();
}

void CWebServer::stop() {
  m_implementation->stop();
}

}  // namespace web::edge
