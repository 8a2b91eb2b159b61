#include "shared/communication/AsyncSerialPort.h"

#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

#include "shared/Log.h"

namespace shared::communication {

CAsyncSerialPort::CAsyncSerialPort(std::string deviceName, Option::baud_rate baudRate, Option::parity parity,
                                   Option::character_size characterSize, Option::stop_bits stopBits,
                                   Option::flow_control flowControl,
                                   const boost::posix_time::time_duration& connectRetryDelay, bool flushAtConnect)
    : CAsyncPort({"asyncPort.serial.",
                  " : Serial port read error : ", " : Serial port send error : ", " : Failed to close serial port "},
                 connectRetryDelay),
      m_deviceName(std::move(deviceName)),
      m_baudRate(baudRate),
      m_parity(parity),
      m_characterSize(characterSize),
      m_stopBits(stopBits),
      m_flowControl(flowControl),
      m_flushAtConnect(flushAtConnect) {}

CAsyncSerialPort::~CAsyncSerialPort() {
  CAsyncPort::stop();
}

void CAsyncSerialPort::flush() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::tcflush(descriptor().get(), TCIOFLUSH);
  CAsyncPort::flush();
}

bool CAsyncSerialPort::connect() {
  VIRELO_LOG(debug) << "Open " << m_deviceName << "...";
  try {
    boost::asio::serial_port port(service(), m_deviceName);
    port.set_option(m_baudRate);
    port.set_option(m_parity);
    port.set_option(m_characterSize);
    port.set_option(m_stopBits);
    port.set_option(m_flowControl);
    attach(::fcntl(port.native_handle(), F_DUPFD_CLOEXEC, 0));
    return true;
  } catch (const boost::system::system_error& error) {
    notifyEventHandler(Notification("asyncPort.serial.failToOpen", {{"port", m_deviceName}}));
    VIRELO_LOG(error) << " : Failed to open serial port : " << error.what();
    return false;
  }
}

void CAsyncSerialPort::disconnect() {
  if (!isConnected())
    return;
  VIRELO_LOG(debug) << " : m_boostSerialPort.close();";
  CAsyncPort::disconnect();
}

void CAsyncSerialPort::tryConnect() {
  if (isConnected()) {
    VIRELO_LOG(warning) << " : Already connected";
  } else if (connect()) {
    if (m_flushAtConnect)
      flush();
    notifyEventHandler(Notification());
  } else {
    VIRELO_LOG(debug) << " : Fail to reconnect, retry in a while...";
    retryLater();
    return;
  }
  startRead();
}

CAsyncPort::Notification CAsyncSerialPort::describeReadError(const boost::system::error_code& error) const {
  return Notification(error == boost::asio::error::bad_descriptor ? "asyncPort.serial.failToCommunicateWithHardware"
                                                                  : "asyncPort.serial.error",
                      {{"message", error.message()}, {"code", std::to_string(error.value())}});
}

void CAsyncSerialPort::sendBuffer(int descriptor, std::string_view bytes) {
  const bool isTimed = m_flowControl.value() != Option::flow_control::none;
  if (!writeAll(descriptor, bytes, isTimed ? m_writeTimeout : boost::posix_time::pos_infin, ::write))
    VIRELO_LOG(warning) << " : Fail to send data on serial port, timeout";
}

}  // namespace shared::communication
