#pragma once

#include "shared/communication/AsyncPort.h"

namespace shared::communication {

/// Failed attempts to connect are neither logged nor notified.
class CAsyncTcpClient : public CAsyncPort {
public:
  /// The port is a number or the name of a service.
  CAsyncTcpClient(std::string serverAddress, std::string serverPort,
                  const boost::posix_time::time_duration& connectRetryDelay);
  ~CAsyncTcpClient() override;

private:
  class CAttempt;

  void tryConnect() override;
  Notification describeReadError(const boost::system::error_code& error) const override;
  void sendBuffer(int descriptor, std::string_view bytes) override;

  const std::string m_serverAddress;
  const std::string m_serverPort;
};

}  // namespace shared::communication
