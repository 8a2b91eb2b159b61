#include "shared/web/AbortableConnector.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <Poco/Error.h>
#include <Poco/Net/NetException.h>

#include "shared/FileDescriptor.h"

namespace shared::web {

using Poco::Net::IPAddress;
using Poco::Net::SocketAddress;
using Poco::Net::StreamSocket;

namespace {

/// Empty on failure. Poco::Net::DNS is not used, as it takes a static lock that a late look-up might find destroyed.
std::vector<IPAddress> lookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* first = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &first) != 0)
    return {};
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(first, ::freeaddrinfo);

  std::vector<IPAddress> addresses;
  for (const auto* entry = first; entry; entry = entry->ai_next)
    addresses.push_back(SocketAddress(entry->ai_addr, entry->ai_addrlen).host());
  return addresses;
}

}  // namespace

struct CAbortableConnector::State {
  void throwIfAborted() const {
    if (aborted)
      throw Poco::Net::ConnectionAbortedException("Aborted");
  }

  std::mutex mutex;  // guards the members below
  std::condition_variable changed;
  bool aborted = false;
  std::optional<std::vector<IPAddress>> addresses;
  CFileDescriptor socket;  // a duplicate, since POCO closes its own on a failure and the number may be used again
};

CAbortableConnector::CAbortableConnector() : m_state(std::make_shared<State>()) {}

StreamSocket CAbortableConnector::connect(const std::string& host, Poco::UInt16 port, const Poco::Timespan& timeout) {
  const auto addresses = resolve(host, timeout);
  for (auto address = addresses.begin(); address != addresses.end() - 1; ++address) {
    try {
      return connectTo({*address, port}, timeout);
    } catch (const Poco::Exception&) {
      // Only the failure of the last address is reported.
    }
  }
  return connectTo({addresses.back(), port}, timeout);
}

void CAbortableConnector::abort() {
  const std::lock_guard lock(m_state->mutex);
  m_state->aborted = true;
  m_state->changed.notify_all();
  if (m_state->socket.isOpen())
    ::shutdown(m_state->socket.get(), SHUT_RDWR);
}

std::vector<IPAddress> CAbortableConnector::resolve(const std::string& host, const Poco::Timespan& timeout) {
  if (IPAddress address; IPAddress::tryParse(host, address))
    return {address};

  // Nothing can interrupt the resolver, so it gets a thread that can be left behind.
  std::thread resolver([state = m_state, host] {
    auto addresses = lookUp(host);
    const std::lock_guard lock(state->mutex);
    state->addresses = std::move(addresses);
    state->changed.notify_all();
  });

  std::unique_lock lock(m_state->mutex);
  m_state->changed.wait_for(lock, std::chrono::microseconds(timeout.totalMicroseconds()),
                            [this] { return m_state->aborted || m_state->addresses; });
  if (!m_state->addresses) {
    resolver.detach();
    m_state->throwIfAborted();
    throw Poco::TimeoutException("host look-up timed out", host);
  }
  resolver.join();
  if (m_state->addresses->empty())
    throw Poco::Net::HostNotFoundException(host);
  return *m_state->addresses;
}

StreamSocket CAbortableConnector::connectTo(const SocketAddress& address, const Poco::Timespan& timeout) {
  StreamSocket socket;
  {
    // A shutdown that came before the connect would have no effect on it.
    const std::lock_guard lock(m_state->mutex);
    m_state->throwIfAborted();
    socket.connectNB(address);
    m_state->socket = CFileDescriptor(::fcntl(socket.impl()->sockfd(), F_DUPFD_CLOEXEC, 0));
  }

  if (!socket.poll(timeout, StreamSocket::SELECT_WRITE | StreamSocket::SELECT_ERROR))
    throw Poco::TimeoutException("connect timed out", address.toString());
  if (const int error = socket.impl()->socketError())
    throw Poco::Net::NetException(Poco::Error::getMessage(error), address.toString(), error);

  socket.setBlocking(true);
  socket.setNoDelay(true);
  socket.setSendTimeout(timeout);
  socket.setReceiveTimeout(timeout);
  return socket;
}

}  // namespace shared::web
