#pragma once

#include <memory>

#include "shared/IHttpSession.h"
#include "shared/web/AbortableConnector.h"

namespace shared {

class CStandardSession : public IHttpSession {
public:
  explicit CStandardSession(std::string url);
  ~CStandardSession() override;

  void setTimeout(const boost::posix_time::time_duration& timeout) override;
  std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override;
  std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override;
  const std::string& getUrl() const override { return m_url; }
  void abort() override { m_connector.abort(); }

protected:
  class CExchange;

  /// Connects to the URL's host, or to the proxy that stands for it.
  virtual Poco::Net::StreamSocket connect(CExchange& exchange);

private:
  const std::string m_url;
  web::CAbortableConnector m_connector;
  const std::unique_ptr<CExchange> m_exchange;
};

/// Accepts only a certificate for the URL's host that the system's authorities vouch for. The TLS library is not
/// touched until such a session connects.
class CSecureSession : public CStandardSession {
public:
  using CStandardSession::CStandardSession;

private:
  Poco::Net::StreamSocket connect(CExchange& exchange) override;
  static Poco::Net::StreamSocket openTunnel(const Poco::Net::StreamSocket& proxy, const CExchange& exchange);
};

}  // namespace shared
