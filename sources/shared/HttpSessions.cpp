#include "shared/HttpSessions.h"

#include <mutex>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/URI.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace shared {

using Poco::Net::Context;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;
using Poco::Net::StreamSocket;

namespace {

Context::Ptr makeClientContext(const std::string& host) {
  static std::once_flag initialised;
  std::call_once(initialised, Poco::Net::initializeSSL);

  auto context = Poco::makeAuto<Context>(Context::CLIENT_USE, "", Context::VERIFY_RELAXED, 9, /*loadDefaultCAs*/ true,
                                         "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");

  // OpenSSL checks the name in POCO's place, whose check waits for the resolver and exempts the local host.
  context->enableExtendedCertificateVerification(false);
  auto* expected = SSL_CTX_get0_param(context->sslContext());
  if (host.empty() || (!X509_VERIFY_PARAM_set1_ip_asc(expected, host.c_str()) &&
                       !X509_VERIFY_PARAM_set1_host(expected, host.data(), host.size())))
    throw Poco::Net::SSLContextException("Invalid host name", host);
  return context;
}

}  // namespace

/// POCO's HTTP over a connection that is given to it. It never makes one itself: that could not be aborted, and in a
/// secure session it would be in the clear.
class CStandardSession::CExchange : public Poco::Net::HTTPClientSession {
public:
  CExchange(const std::string& host, Poco::UInt16 port) : HTTPClientSession(host, port) {}
  explicit CExchange(const Poco::URI& uri) : CExchange(uri.getHost(), uri.getPort()) {}

  bool usesProxy() const { return !getProxyHost().empty() && !bypassProxy(); }
  void ignoreProxy() { setProxyConfig({}); }

  void attach(const StreamSocket& socket) {
    setKeepAlive(true);
    attachSocket(socket);
  }

private:
  bool mustReconnect() const override { return false; }
  // The client session's own write would reconnect, which the connection given to it must never do.
  int write(const char* buffer, std::streamsize length) override {
    return HTTPSession::write(buffer, length);  // NOLINT(bugprone-parent-virtual-call)
  }
};

CStandardSession::CStandardSession(std::string url)
    : m_url(std::move(url)), m_exchange(std::make_unique<CExchange>(Poco::URI(m_url))) {}

CStandardSession::~CStandardSession() = default;

void CStandardSession::setTimeout(const boost::posix_time::time_duration& timeout) {
  m_exchange->setTimeout(timeout.total_microseconds());
}

std::ostream& CStandardSession::sendRequest(HTTPRequest& request) {
  m_exchange->attach(connect(*m_exchange));
  request.setKeepAlive(false);
  return m_exchange->sendRequest(request);
}

std::istream& CStandardSession::receiveResponse(HTTPResponse& response) {
  auto& body = m_exchange->receiveResponse(response);
  body.exceptions(std::ios::badbit);
  return body;
}

StreamSocket CStandardSession::connect(CExchange& exchange) {
  if (exchange.usesProxy())
    return m_connector.connect(exchange.getProxyHost(), exchange.getProxyPort(), exchange.getTimeout());
  return m_connector.connect(exchange.getHost(), exchange.getPort(), exchange.getTimeout());
}

StreamSocket CSecureSession::connect(CExchange& exchange) {
  const auto context = makeClientContext(exchange.getHost());
  auto socket = CStandardSession::connect(exchange);
  if (exchange.usesProxy()) {
    socket = openTunnel(socket, exchange);
    exchange.ignoreProxy();
  }
  return Poco::Net::SecureStreamSocket::attach(socket, exchange.getHost(), context);
}

StreamSocket CSecureSession::openTunnel(const StreamSocket& proxy, const CExchange& exchange) {
  const auto& host = exchange.getHost();
  const auto target =
      (host.find(':') == std::string::npos ? host : '[' + host + ']') + ':' + std::to_string(exchange.getPort());
  HTTPRequest request(HTTPRequest::HTTP_CONNECT, target, HTTPRequest::HTTP_1_1);
  request.setHost(target);
  if (!exchange.getProxyUsername().empty())
    Poco::Net::HTTPBasicCredentials(exchange.getProxyUsername(), exchange.getProxyPassword())
        .proxyAuthenticate(request);

  CExchange tunnel(exchange.getProxyHost(), exchange.getProxyPort());
  tunnel.ignoreProxy();
  tunnel.attach(proxy);
  tunnel.sendRequest(request);
  HTTPResponse response;
  tunnel.receiveResponse(response);
  if (response.getStatus() != HTTPResponse::HTTP_OK)
    throw Poco::Net::HTTPException("Cannot establish proxy connection", response.getReason());
  return tunnel.detachSocket();
}

}  // namespace shared
