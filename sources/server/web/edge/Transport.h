#pragma once

#include <cstddef>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace web::edge {

/// What a call on a transport came to. To wait for the socket, the caller watches it for reading or for writing, as
/// said; TLS may want either at any time. kWantsMore wants bytes besides those that have come, which stay unread.
enum class EIo { kDone, kWantsRead, kWantsWrite, kWantsMore, kEnd, kFailed, kNotTls };

/// One client's connection, plain or TLS, which never waits: the one place where its bytes are read and written. One
/// thread at a time.
class CTransport {
public:
  /// Owns the descriptor, which is non-blocking; with a context, the client is to speak TLS on it, beginning with a
  /// ClientHello of at most `longestClientHello` bytes.
  CTransport(int descriptor, SSL_CTX* tls, std::size_t longestClientHello);
  ~CTransport();
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  int descriptor() const { return m_descriptor; }
  bool isSecure() const { return m_session != nullptr; }

  /// Before any of the handshake is read: kDone once the header of the client's first record has come and is that of
  /// a ClientHello no longer than the longest, or at once when there is no handshake to judge. Else as for
  /// handshake, which judges it first too.
  EIo judgeHello();

  /// kDone once the TLS handshake is over, and at once for a plain connection. kNotTls when the client speaks
  /// something else, after which the transport is plain; kFailed at once for a ClientHello that claims more than the
  /// longest.
  EIo handshake();

  /// Reads at most `most` bytes of what has come into the buffer, and tells how many in `got`.
  EIo read(char* into, std::size_t most, std::size_t& got);

  /// Sends as much of the bytes as the socket takes, and tells how many in `sent`.
  EIo write(std::string_view bytes, std::size_t& sent) { return write(&bytes, 1, sent); }

  /// The same for the bytes of several parts, one after the other, of which it looks at kMostParts at most: in one call
  /// of the system on a plain connection. TLS writes them a part at a time, each in records of its own, and tells what
  /// it sent before one waits; the call after a wait must begin with the same bytes, though more may follow them.
  EIo write(const std::string_view* parts, std::size_t count, std::size_t& sent);
  static constexpr std::size_t kMostParts = 8;

  /// Bytes that TLS has read from the socket and not given yet, of which a poll knows nothing.
  bool hasBuffered() const;

  /// Ends the sending side, after TLS's goodbye; what the client still sends may then be read and dropped.
  void finishSending();

  /// Bounds what the system holds of what is sent, which it would otherwise let grow to megabytes for a client that
  /// reads slowly.
  void limitSendBuffer(int bytes);

  /// The close resets the connection, as for a client that is given up.
  void abandon() { m_isAbandoned = true; }

private:
  /// What a failed call of TLS comes to; `blocked` is what the socket's would-block means for it.
  EIo failure(int result, EIo blocked);

  const int m_descriptor;
  const std::size_t m_longestClientHello;
  SSL* m_session = nullptr;
  bool m_isShaken = false;
  bool m_isHelloJudged = false;
  bool m_isAbandoned = false;
};

/// What TLS's error of a call comes to, given its result and the errno that it left; `blocked` is what a socket that
/// would block means for the call: a read waits to read, a write to write.
EIo tlsOutcome(int tlsError, int result, int error, EIo blocked);

}  // namespace web::edge
