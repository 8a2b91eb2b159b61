#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace support {

/// A new self-signed certificate for one host name. A client trusts it while SSL_CERT_FILE names its file.
struct Certificate {
  Certificate(const boost::filesystem::path& folder, const std::string& hostName);

  std::string file;
  std::string keyFile;
};

/// An HTTP or HTTPS server on a free loopback port. A path without a route answers 404. Any thread may call.
class CHttpServer {
public:
  struct Request {
    std::string method;
    std::string target;  // with the query, as it was sent
    std::map<std::string, std::string> headers;
    std::string body;
  };

  enum class Delivery {
    whole,
    withoutLength,
    cut,      // announces the whole body, sends half of it and closes
    stalled,  // the same, but keeps the connection until the server ends
    silent,   // sends nothing, and keeps the connection
  };

  struct Answer {
    std::string body{};
    int status = 200;
    Delivery delivery = Delivery::whole;
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  };

  /// Runs on a thread of the server.
  using Handler = std::function<Answer(const Request&)>;

  explicit CHttpServer(const std::optional<Certificate>& certificate = std::nullopt);
  ~CHttpServer();

  /// Replaces the route of a path, which is given without the query.
  void serve(const std::string& path, const Answer& answer);
  void handle(const std::string& path, Handler handler);

  unsigned short port() const;
  /// Its host is 127.0.0.1, or with a certificate localhost.
  std::string url(const std::string& path = {}) const;
  /// Each is listed before it is answered.
  std::vector<Request> requests() const;

private:
  class CSite;
  std::unique_ptr<CSite> m_site;
};

}  // namespace support
