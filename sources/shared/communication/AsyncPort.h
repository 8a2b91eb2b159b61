#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "shared/FileDescriptor.h"
#include "shared/communication/IAsyncPort.h"

namespace boost::asio {
class io_context;
}

namespace shared::communication {

/// What all ports do with their descriptor. A subclass opens it and words the failures; its destructor calls stop().
class CAsyncPort : public IAsyncPort {
public:
  ~CAsyncPort() override;

  void setReceiveBufferMaxSize(std::size_t size) override;
  void subscribeForConnectionEvents(event::CEventHandler& eventHandler, int eventId) override;
  void setReceiveBufferHandler(boost::shared_ptr<IReceiveBufferHandler> handler) override;
  void start() override;
  void stop() override;
  bool isConnected() const override;
  void send(const CByteBuffer& buffer) override;
  void sendText(const std::string& text) override;
  void flush() override;

protected:
  using Notification = CAsyncPortConnectionNotification;

  struct Texts {
    const char* keyPrefix;
    const char* readError;
    const char* sendError;
    const char* closeError;
  };

  CAsyncPort(const Texts& texts, const boost::posix_time::time_duration& connectRetryDelay);

  /// One attempt. It ends, at once or later on the service, with retryLater() or with startRead().
  virtual void tryConnect() = 0;
  virtual void disconnect();
  virtual Notification describeReadError(const boost::system::error_code& error) const = 0;
  /// Writes all to a non-blocking descriptor; throws boost::system::system_error.
  virtual void sendBuffer(int descriptor, std::string_view bytes) = 0;

  /// From start() to stop().
  boost::asio::io_context& service();
  /// Takes the descriptor over: the port is now connected.
  void attach(int descriptor);
  /// A duplicate, which stays valid if the port's thread closes the link meanwhile; not open when not connected.
  CFileDescriptor descriptor() const;
  void retryLater();
  void startRead();
  void notifyEventHandler(const Notification& notification) const;

  /// False when the time ran out first. `writeSome` behaves like write(2).
  static bool writeAll(int descriptor, std::string_view bytes, const boost::posix_time::time_duration& timeout,
                       ssize_t (*writeSome)(int, const void*, std::size_t));

private:
  struct Running;

  void readCompleted(const boost::system::error_code& error, std::size_t count);
  void sendOrFail(std::string_view bytes);

  const Texts m_texts;
  const boost::posix_time::time_duration m_connectRetryDelay;
  std::atomic<std::size_t> m_readSize{512};
  event::CEventHandler* m_eventHandler = nullptr;
  int m_eventId = 0;
  boost::shared_ptr<IReceiveBufferHandler> m_receiveBufferHandler;
  std::unique_ptr<Running> m_running;  // null while stopped
};

}  // namespace shared::communication
