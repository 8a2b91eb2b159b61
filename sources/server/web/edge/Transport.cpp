/*
 * Moves one client's bytes over a non-blocking socket, in clear or through an OpenSSL session, and
 * reduces the result of each call to an EIo. Where TLS is expected, the first bytes are peeked at
 * before OpenSSL reads any; if they are no handshake, the session is dropped and later calls take
 * the plain path, which a null m_session selects throughout. Failed TLS calls are translated by
 * tlsOutcome, failed plain ones from errno.
 */
#include "server/web/edge/Transport.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "shared/Log.h"

namespace web::edge {
namespace {

// The first byte of every TLS handshake: a record of type "handshake".
constexpr char kTlsHandshakeRecord = 0x16;
// The record's header, then the handshake message's: its type, and its length in three bytes.
constexpr std::size_t kHelloHeader = 5 + 4;
constexpr unsigned char kClientHello = 1;

// Tells would-block as a wait to read; write turns that into a wait to write. An interrupted call
// counts as a wait too, not as a failure.
EIo fromErrno() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? EIo::kWantsRead : EIo::kFailed;
}

}  // namespace

CTransport::CTransport(int descriptor, SSL_CTX* tls, std::size_t longestClientHello)
    : m_descriptor(descriptor), m_longestClientHello(longestClientHello) {
  if (!tls)
    return;
  m_session = SSL_new(tls);
  if (!m_session || SSL_set_fd(m_session, descriptor) != 1) {
    // The destructor does not run when the constructor throws, so both the session and the
    // descriptor are released here. SSL_free accepts null.
    SSL_free(m_session);
    ::close(descriptor);
    throw std::runtime_error(std::string("TLS session : ") + ERR_error_string(ERR_get_error(), nullptr));
  }
  // A large answer is written a piece at a time, from a buffer that moves as it grows; an idle connection holds no
  // buffer of TLS's.
  SSL_set_mode(m_session,
               SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_accept_state(m_session);
}

CTransport::~CTransport() {
  if (m_session)
    SSL_free(m_session);
  if (m_isAbandoned) {
    // Lingering for zero seconds makes close discard unsent bytes and send a reset.
    const linger reset{1, 0};
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(m_descriptor);
}

EIo CTransport::judgeHello() {
  if (!m_session || m_isShaken || m_isHelloJudged || !SSL_in_before(m_session))
    return EIo::kDone;
  std::array<unsigned char, kHelloHeader> header{};
  // Peeking leaves the bytes in the socket, so that OpenSSL or a plain read still gets them from
  // the first one.
  const auto peeked = ::recv(m_descriptor, header.data(), header.size(), MSG_PEEK);
  if (peeked == 0)
    return EIo::kEnd;
  if (peeked < 0)
    return fromErrno();
  if (header[0] != static_cast<unsigned char>(kTlsHandshakeRecord)) {
    // Set to null as it is freed, so that the destructor does not free it again and isSecure turns
    // false.
    SSL_free(std::exchange(m_session, nullptr));
    return EIo::kNotTls;
  }
  // Not kWantsRead: the peeked bytes are still unread, so a wait for readability would end at
  // once, over and over.
  if (static_cast<std::size_t>(peeked) < header.size())
    return EIo::kWantsMore;
  // The length is big-endian: bytes 0x00, 0x02, 0x10 give 528.
  const auto claimed = std::size_t{header[6]} << 16 | std::size_t{header[7]} << 8 | header[8];
  if (header[5] != kClientHello || claimed > m_longestClientHello) {
    VIRELO_LOG(debug) << "TLS handshake refused : a ClientHello of " << claimed << " bytes";
    return EIo::kFailed;
  }
  m_isHelloJudged = true;
  return EIo::kDone;
}

EIo CTransport::handshake() {
  if (const auto judged = judgeHello(); judged != EIo::kDone || !m_session || m_isShaken)
    return judged;

  // SSL_get_error also looks at the thread's error queue, where an error left by another
  // connection would pass for a failure of this call.
  ERR_clear_error();
  const auto result = SSL_do_handshake(m_session);
  if (result == 1) {
    m_isShaken = true;
    return EIo::kDone;
  }
  const auto outcome = failure(result, EIo::kWantsRead);
  if (outcome == EIo::kFailed)
    VIRELO_LOG(debug) << "TLS handshake failed : " << ERR_error_string(ERR_get_error(), nullptr);
  return outcome;
}

EIo CTransport::read(char* into, std::size_t most, std::size_t& got) {
  long count = 0;
  if (m_session) {
    ERR_clear_error();
    count = SSL_read(m_session, into, static_cast<int>(most));
  } else {
    count = ::recv(m_descriptor, into, most, 0);
  }
  got = static_cast<std::size_t>(std::max(count, 0L));
  if (count > 0)
    return EIo::kDone;
  if (m_session)
    return failure(static_cast<int>(count), EIo::kWantsRead);
  return count == 0 ? EIo::kEnd : fromErrno();
}

EIo CTransport::write(const std::string_view* parts, std::size_t count, std::size_t& sent) {
  sent = 0;
  count = std::min(count, kMostParts);
  if (m_session) {
    for (const auto* part = parts; part != parts + count; ++part) {
      // An empty part must not reach SSL_write, whose result of 0 would be taken for a failure
      // below.
      if (part->empty())
        continue;
      ERR_clear_error();
      const auto written =
          SSL_write(m_session, part->data(), static_cast<int>(std::min<std::size_t>(part->size(), 1 << 30)));
      // Once something has gone out, the call reports that rather than the wait or failure. With
      // parts of 100 and 50 bytes, where the second has to wait, it gives kDone and 100; the next
      // call, starting at the second part, meets the wait itself.
      if (written <= 0)
        return sent > 0 ? EIo::kDone : failure(written, EIo::kWantsWrite);
      sent += static_cast<std::size_t>(written);
      // The rest of this part must go before the next one, or the client would get the bytes out
      // of order.
      if (static_cast<std::size_t>(written) < part->size())
        break;
    }
    return EIo::kDone;
  }
  std::array<iovec, kMostParts> vectors{};
  msghdr message{};
  message.msg_iov = vectors.data();
  for (std::size_t index = 0; index < count; ++index) {
    if (!parts[index].empty())
      vectors[message.msg_iovlen++] = {const_cast<char*>(parts[index].data()), parts[index].size()};
  }
  // With nothing but empty parts, there is no call to the system, and `sent` stays 0.
  if (message.msg_iovlen == 0)
    return EIo::kDone;
  // Without MSG_NOSIGNAL, sending to a client that has closed could raise SIGPIPE, which by
  // default ends the process.
  const auto written = ::sendmsg(m_descriptor, &message, MSG_NOSIGNAL);
  if (written >= 0) {
    sent = static_cast<std::size_t>(written);
    return EIo::kDone;
  }
  return fromErrno() == EIo::kWantsRead ? EIo::kWantsWrite : EIo::kFailed;
}

bool CTransport::hasBuffered() const {
  return m_session && SSL_pending(m_session) > 0;
}

void CTransport::limitSendBuffer(int bytes) {
  ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void CTransport::finishSending() {
  // Before the handshake is over there is no TLS connection to say goodbye on, and only the
  // socket's sending side is shut.
  if (m_session && m_isShaken) {
    ERR_clear_error();
    SSL_shutdown(m_session);  // once: a client that does not read does not get it
  }
  ::shutdown(m_descriptor, SHUT_WR);
}

EIo CTransport::failure(int result, EIo blocked) {
  const auto error = errno;  // as the failed call left it, which SSL_get_error may change
  return tlsOutcome(SSL_get_error(m_session, result), result, error, blocked);
}

EIo tlsOutcome(int tlsError, int result, int error, EIo blocked) {
  switch (tlsError) {
    case SSL_ERROR_WANT_READ:
      return EIo::kWantsRead;
    case SSL_ERROR_WANT_WRITE:
      return EIo::kWantsWrite;
    case SSL_ERROR_ZERO_RETURN:
      return EIo::kEnd;
    case SSL_ERROR_SYSCALL:
      // A result of 0 is taken for a client that closed without TLS's goodbye, and is told as an
      // end like a proper one.
      if (result == 0)
        return EIo::kEnd;
      return error == EAGAIN || error == EWOULDBLOCK || error == EINTR ? blocked : EIo::kFailed;
    default:
      return EIo::kFailed;
  }
}

}  // namespace web::edge
