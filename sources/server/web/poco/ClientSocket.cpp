/*
 * Gives POCO a client's connection whose first bytes, and TLS handshake if any, were taken
 * beforehand. Reads use up the bytes handed over at construction before they touch the socket, and
 * available and poll count them too. With a session, further data passes through OpenSSL, else
 * through POCO's own calls. A TLS failure marks the session broken, and close then skips the
 * goodbye.
 */
#include "server/web/poco/ClientSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/Socket.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace web::poco {

CClientSocketImpl::CClientSocketImpl(int descriptor, SSL* session, std::string received)
    : StreamSocketImpl(descriptor), m_session(session), m_received(std::move(received)) {
  // The pool accepts its descriptors non-blocking for the poller, whereas a worker waits in its
  // reads and writes here.
  setBlocking(true);
}

CClientSocketImpl::~CClientSocketImpl() {
  // Comes before the session is freed, as the goodbye still goes through it.
  close();
  if (m_session)
    SSL_free(m_session);
}

void CClientSocketImpl::close() {
  // Once the descriptor is closed, its number may be another client's.
  if (m_session && !m_isBroken && sockfd() != POCO_INVALID_SOCKET) {
    ERR_clear_error();
    SSL_shutdown(m_session);
    m_isBroken = true;
  }
  StreamSocketImpl::close();
}

int CClientSocketImpl::sendBytes(const void* buffer, int length, int flags) {
  if (!m_session)
    return StreamSocketImpl::sendBytes(buffer, length, flags);
  if (length <= 0)
    return 0;

  // SSL_get_error also looks at the thread's error queue, where a leftover from another session
  // would pass for this call's failure.
  ERR_clear_error();
  const auto result = SSL_write(m_session, buffer, length);
  if (result <= 0)
    fail(result, "send");
  return result;
}

int CClientSocketImpl::receiveBytes(void* buffer, int length, int flags) {
  if (m_given < m_received.size()) {
    // With 300 bytes left and room for 200, this call gives 200 and the next at most 100, without
    // waiting on the socket for more.
    const auto size = std::min(m_received.size() - m_given, static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(buffer, m_received.data() + m_given, size);
    m_given += size;
    if (m_given == m_received.size()) {
      std::string().swap(m_received);  // a body may be large, and the connection long
      m_given = 0;
    }
    return static_cast<int>(size);
  }
  if (!m_session)
    return StreamSocketImpl::receiveBytes(buffer, length, flags);

  ERR_clear_error();
  const auto result = SSL_read(m_session, buffer, length);
  if (result > 0)
    return result;
  const auto error = SSL_get_error(m_session, result);
  if (error == SSL_ERROR_ZERO_RETURN)
    return 0;
  if (error == SSL_ERROR_SYSCALL && result == 0) {  // left without a goodbye, as many do
    m_isBroken = true;
    return 0;
  }
  fail(result, "receive");
}

int CClientSocketImpl::available() {
  const auto received = static_cast<int>(m_received.size() - m_given);
  return received + (m_session ? SSL_pending(m_session) : StreamSocketImpl::available());
}

bool CClientSocketImpl::poll(const Poco::Timespan& timeout, int mode) {
  // TLS decrypts whole records, so bytes may wait in the session while the descriptor shows
  // nothing to read.
  const auto buffered = m_given < m_received.size() || (m_session && SSL_pending(m_session) > 0);
  if ((mode & Poco::Net::Socket::SELECT_READ) && buffered)
    return true;
  return StreamSocketImpl::poll(timeout, mode);
}

bool CClientSocketImpl::secure() const {
  return m_session != nullptr;
}

void CClientSocketImpl::fail(int result, const char* doing) {
  const auto error = SSL_get_error(m_session, result);
  // Kept before the messages are built, which may change errno.
  const auto number = errno;
  m_isBroken = true;
  // On a blocking socket, a timeout that runs out surfaces as one of these.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
    throw Poco::TimeoutException(std::string("TLS ") + doing);
  if (error == SSL_ERROR_SYSCALL && result == 0)
    throw Poco::Net::ConnectionResetException(std::string("TLS ") + doing);
  if (error == SSL_ERROR_SYSCALL)
    throw Poco::Net::NetException(std::string("TLS ") + doing, std::strerror(number));
  throw Poco::Net::NetException(std::string("TLS ") + doing, ERR_error_string(ERR_get_error(), nullptr));
}

}  // namespace web::poco
