#pragma once

#include <boost/asio/serial_port_base.hpp>

#include "shared/communication/AsyncPort.h"

namespace shared::communication {

class CAsyncSerialPort : public CAsyncPort {
public:
  using Option = boost::asio::serial_port_base;

  CAsyncSerialPort(std::string deviceName, Option::baud_rate baudRate, Option::parity parity,
                   Option::character_size characterSize, Option::stop_bits stopBits, Option::flow_control flowControl,
                   const boost::posix_time::time_duration& connectRetryDelay, bool flushAtConnect);
  ~CAsyncSerialPort() override;

  /// With flow control, a send that takes longer is given up with a warning, and the link stays. At first unlimited.
  void setWriteTimeout(const boost::posix_time::time_duration& timeout) { m_writeTimeout = timeout; }

  /// Waits 200 ms for what is on the line, then empties the device's queues too.
  void flush() override;

protected:
  virtual bool connect();
  void disconnect() override;

private:
  void tryConnect() override;
  Notification describeReadError(const boost::system::error_code& error) const override;
  void sendBuffer(int descriptor, std::string_view bytes) override;

  const std::string m_deviceName;
  const Option::baud_rate m_baudRate;
  const Option::parity m_parity;
  const Option::character_size m_characterSize;
  const Option::stop_bits m_stopBits;
  const Option::flow_control m_flowControl;
  const bool m_flushAtConnect;
  boost::posix_time::time_duration m_writeTimeout = boost::posix_time::pos_infin;
};

}  // namespace shared::communication
