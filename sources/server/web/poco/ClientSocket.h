#pragma once

#include <string>

#include <Poco/Net/StreamSocketImpl.h>

typedef struct ssl_st SSL;

namespace web::poco {

/// A client's connection once its request has come: it gives the bytes that were read ahead of time first, then
/// reads on, in TLS when there is a session. It is blocking, and times out as POCO's sockets do. One thread at a time.
class CClientSocketImpl : public Poco::Net::StreamSocketImpl {
public:
  /// Takes the descriptor and the session, whose handshake is over.
  CClientSocketImpl(int descriptor, SSL* session, std::string received);

  using StreamSocketImpl::receiveBytes;
  using StreamSocketImpl::sendBytes;

  /// Sends it all, or throws.
  int sendBytes(const void* buffer, int length, int flags = 0) override;
  int receiveBytes(void* buffer, int length, int flags = 0) override;
  int available() override;
  /// Counts what was read ahead, and what TLS has buffered, of which the system knows nothing.
  bool poll(const Poco::Timespan& timeout, int mode) override;
  bool secure() const override;
  /// Says goodbye to the TLS session first. POCO's HTTP sessions close their socket as they end.
  void close() override;

protected:
  ~CClientSocketImpl() override;

private:
  [[noreturn]] void fail(int result, const char* doing);

  SSL* const m_session;
  bool m_isBroken = false;  // the session may not even say goodbye, or has said it
  std::string m_received;
  std::size_t m_given = 0;
};

}  // namespace web::poco
