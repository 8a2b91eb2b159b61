/*
 * Runs a small HTTP or HTTPS server inside the test process, with one thread that accepts and a
 * further thread per connection. A connection carries a single exchange: the request is parsed,
 * recorded, matched to a handler by its path and answered as the answer's delivery says, then the
 * socket is closed. The routes, the requests and the ending flag share one mutex, which is not
 * held while a handler runs. The destructor wakes the held connections, stops the acceptor and
 * waits for the threads before the members go.
 */
#include "support/HttpServer.h"

#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/URI.h>

namespace support {

using Poco::Net::Context;
using Poco::Net::StreamSocket;

Certificate::Certificate(const boost::filesystem::path& folder, const std::string& hostName)
    : file((folder / (hostName + ".crt")).string()), keyFile((folder / (hostName + ".key")).string()) {
  // The host name goes in twice, as the subject and as the alternative name, since clients that
  // check names look at the latter. The key gets no passphrase, so the server can load it
  // unattended.
  const auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + hostName +
                       " -addext subjectAltName=DNS:" + hostName + " -out '" + file + "' -keyout '" + keyFile +
                       "' 2>/dev/null";
  // The call returns when the command has ended, so both files are there once the constructor is
  // done. The error output is discarded, which is why the exception carries the command.
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("Failed: " + command);
}

class CHttpServer::CSite {
public:
  explicit CSite(const std::optional<Certificate>& certificate)
      : m_secure(certificate.has_value()), m_listener(listen(certificate)), m_acceptor([this] { acceptAll(); }) {}

  ~CSite() {
    {
      // Set under the mutex, so that a connection between its check of the flag and its sleep
      // can't miss the notification.
      const std::lock_guard lock(m_mutex);
      m_ending = true;
    }
    m_isEnding.notify_all();
    ::shutdown(m_listener.impl()->sockfd(), SHUT_RDWR);
    // The acceptor joins the connections before it ends, so after this no thread uses the members.
    m_acceptor.join();
  }

  unsigned short port() const { return m_port; }
  bool isSecure() const { return m_secure; }

  void route(const std::string& path, Handler handler) {
    const std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(handler);
  }

  std::vector<Request> requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
  }

private:
  static Poco::Net::ServerSocket listen(const std::optional<Certificate>& certificate) {
    // Port 0 lets the system choose a free one, which m_port then reads back from the bound
    // socket.
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    if (!certificate)
      return address;
    // Returned as its base class; the TLS stays in the implementation object that copies of a Poco
    // socket share.
    return Poco::Net::SecureServerSocket(address, SOMAXCONN,
                                         Poco::makeAuto<Context>(Context::SERVER_USE, certificate->keyFile,
                                                                 certificate->file, "", Context::VERIFY_NONE));
  }

  // The sockets stay here until their threads have ended: a socket's count of owners is kept where the thread
  // sanitizer can't see it, so two threads must never let go of the same one.
  void acceptAll() {
    // A list, since its elements stay in place when it grows: each thread keeps a reference to its
    // socket.
    std::list<StreamSocket> sockets;
    std::vector<std::thread> connections;
    try {
      while (true)
        connections.emplace_back(
            [this, &socket = sockets.emplace_back(m_listener.acceptConnection())] { serveQuietly(socket); });
    } catch (const Poco::Exception&) {
      // The listener was shut down.
    }
    for (auto& connection : connections)
      connection.join();
  }

  // Poco's exceptions end here, but a handler must not throw others: one that leaves a thread's
  // function terminates the program.
  void serveQuietly(StreamSocket& socket) {
    try {
      Poco::Net::SocketStream stream(socket);
      const auto request = receive(stream);
      send(handlerOf(request)(request), stream);
    } catch (const Poco::Exception&) {
      // Tests have clients give up at any point.
    }
    socket.close();
  }

  static Request receive(std::istream& stream) {
    Poco::Net::HTTPRequest head;
    head.read(stream);
    // Without a Content-Length the body is recorded as empty, and nothing after the head is read.
    std::string body(head.hasContentLength() ? head.getContentLength() : 0, '\0');
    stream.read(body.data(), static_cast<std::streamsize>(body.size()));
    return {head.getMethod(), head.getURI(), {head.begin(), head.end()}, body};
  }

  // Records the request and looks up its route under one lock. The handler is returned as a copy,
  // so it can run unlocked and may be replaced meanwhile. The query doesn't count: "/a?x=1" finds
  // the route "/a".
  Handler handlerOf(const Request& request) {
    const std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    const auto found = m_routes.find(Poco::URI(request.target).getPath());
    return found != m_routes.end() ? found->second : [](const Request&) { return Answer{"", 404}; };
  }

  void send(const Answer& answer, std::ostream& stream) {
    const auto delivery = answer.delivery;
    if (delivery != Delivery::silent) {
      Poco::Net::HTTPResponse head(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
      for (const auto& [name, value] : answer.headers)
        head.set(name, value);
      // Without the length, the client learns where the body ends from the closing of the socket.
      if (delivery != Delivery::withoutLength)
        head.setContentLength64(answer.body.size());
      head.write(stream);
      // The length above is that of the whole body: one of 7 bytes announces 7 and sends 3.
      const bool isHalved = delivery == Delivery::cut || delivery == Delivery::stalled;
      stream << answer.body.substr(0, answer.body.size() / (isHalved ? 2 : 1)) << std::flush;
    }
    if (delivery == Delivery::silent || delivery == Delivery::stalled) {
      std::unique_lock lock(m_mutex);
      // Waiting releases the mutex, so other connections are still served; if the server is
      // already ending, this returns at once.
      m_isEnding.wait(lock, [this] { return m_ending; });
    }
  }

  const bool m_secure;
  Poco::Net::ServerSocket m_listener;
  const unsigned short m_port = m_listener.address().port();

  mutable std::mutex m_mutex;  // guards the routes, the requests and m_ending
  std::map<std::string, Handler> m_routes;
  std::vector<Request> m_requests;
  bool m_ending = false;
  std::condition_variable m_isEnding;

  // Declared last, so that its thread starts when the members it uses are built.
  std::thread m_acceptor;
};

CHttpServer::CHttpServer(const std::optional<Certificate>& certificate)
    : m_site(std::make_unique<CSite>(certificate)) {}

CHttpServer::~CHttpServer() = default;

void CHttpServer::serve(const std::string& path, const Answer& answer) {
  handle(path, [answer](const Request&) { return answer; });
}

void CHttpServer::handle(const std::string& path, Handler handler) {
  m_site->route(path, std::move(handler));
}

unsigned short CHttpServer::port() const {
  return m_site->port();
}

std::string CHttpServer::url(const std::string& path) const {
  return (m_site->isSecure() ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port()) + path;
}

std::vector<CHttpServer::Request> CHttpServer::requests() const {
  return m_site->requests();
}

}  // namespace support
