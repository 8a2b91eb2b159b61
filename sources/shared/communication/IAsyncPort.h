#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "shared/communication/AsyncPortConnectionNotification.h"
#include "shared/communication/PortException.h"
#include "shared/communication/ReceiveBufferHandlers.h"

namespace shared::communication {

/// A byte stream to a device. Once started it tries to connect until it succeeds, and then reads on a thread of its
/// own. A link that is lost stays lost until the owner stops and starts the port.
///
/// One thread, the owner, calls it, and sets it up before the start.
class IAsyncPort {
public:
  virtual ~IAsyncPort() = default;

  /// The most that one read takes, at first 512 bytes. Throws CInvalidParameter for 0.
  virtual void setReceiveBufferMaxSize(std::size_t size) = 0;
  /// Gets a CAsyncPortConnectionNotification for the connection and for each failure, and must outlive the port.
  virtual void subscribeForConnectionEvents(event::CEventHandler& eventHandler, int eventId) = 0;
  /// Without one, what is read is dropped.
  virtual void setReceiveBufferHandler(boost::shared_ptr<IReceiveBufferHandler> handler) = 0;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isConnected() const = 0;

  /// They return when all is written. A failure closes the link, is notified, and throws CPortException.
  virtual void send(const CByteBuffer& buffer) = 0;
  virtual void sendText(const std::string& text) = 0;

  /// Drops what has been received but not posted.
  virtual void flush() = 0;
};

}  // namespace shared::communication
