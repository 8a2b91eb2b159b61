#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

namespace shared::web {

/// Makes one TCP connection, which another thread can break at any time: in the name look-up, in the handshake, or
/// later in a read or write. POCO's own connect offers no such way out.
class CAbortableConnector {
public:
  CAbortableConnector();

  /// Tries the host's addresses in turn. The time-out is for each step, and stays on the socket.
  /// Throws POCO's exceptions.
  Poco::Net::StreamSocket connect(const std::string& host, Poco::UInt16 port, const Poco::Timespan& timeout);

  /// Any thread may call.
  void abort();

private:
  struct State;

  std::vector<Poco::Net::IPAddress> resolve(const std::string& host, const Poco::Timespan& timeout);
  Poco::Net::StreamSocket connectTo(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout);

  const std::shared_ptr<State> m_state;  // shared with a look-up that was given up
};

}  // namespace shared::web
