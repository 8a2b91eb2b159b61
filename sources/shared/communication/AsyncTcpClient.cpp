#include "shared/communication/AsyncTcpClient.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace shared::communication {

using boost::asio::ip::tcp;
using boost::system::error_code;

/// Kept alive by its pending step, so that the socket of a failed attempt is closed with it.
class CAsyncTcpClient::CAttempt : public std::enable_shared_from_this<CAttempt> {
public:
  explicit CAttempt(CAsyncTcpClient& client)
      : m_client(client), m_resolver(client.service()), m_socket(client.service()) {}

  void start() {
    m_resolver.async_resolve(m_client.m_serverAddress, m_client.m_serverPort, tcp::resolver::address_configured,
                             [self = shared_from_this()](const error_code& error, const auto& endpoints) {
                               self->handleEndPointResolve(error, endpoints);
                             });
  }

private:
  void handleEndPointResolve(const error_code& error, const tcp::resolver::results_type& endpoints) {
    if (error)
      return m_client.retryLater();
    boost::asio::async_connect(m_socket, endpoints,
                               [self = shared_from_this()](const error_code& failure, const tcp::endpoint&) {
                                 self->handleTryConnect(failure);
                               });
  }

  void handleTryConnect(const error_code& error) {
    if (error)
      return m_client.retryLater();
    m_client.attach(m_socket.release());
    m_client.notifyEventHandler(Notification());
    m_client.startRead();
  }

  CAsyncTcpClient& m_client;
  tcp::resolver m_resolver;
  tcp::socket m_socket;
};

CAsyncTcpClient::CAsyncTcpClient(std::string serverAddress, std::string serverPort,
                                 const boost::posix_time::time_duration& connectRetryDelay)
    : CAsyncPort({"asyncPort.tcp.", "Socket read error : ", "Socket write text error : ", "Failed to close socket "},
                 connectRetryDelay),
      m_serverAddress(std::move(serverAddress)),
      m_serverPort(std::move(serverPort)) {}

CAsyncTcpClient::~CAsyncTcpClient() {
  CAsyncPort::stop();
}

void CAsyncTcpClient::tryConnect() {
  std::make_shared<CAttempt>(*this)->start();
}

CAsyncPort::Notification CAsyncTcpClient::describeReadError(const error_code&) const {
  return Notification("asyncPort.tcp.operationAborted");
}

void CAsyncTcpClient::sendBuffer(int descriptor, std::string_view bytes) {
  writeAll(descriptor, bytes, boost::posix_time::pos_infin,
           [](int socket, const void* data, std::size_t size) { return ::send(socket, data, size, MSG_NOSIGNAL); });
}

}  // namespace shared::communication
