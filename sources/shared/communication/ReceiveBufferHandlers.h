#pragma once

#include <mutex>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "shared/communication/Buffer.h"
#include "shared/event/EventHandler.h"

namespace shared::communication {

/// Takes the bytes that a port reads. A port pushes on its own thread, and flushes on that or on its owner's.
class IReceiveBufferHandler {
public:
  virtual ~IReceiveBufferHandler() = default;

  virtual void push(const CByteBuffer& buffer) = 0;
  /// Drops what has not yet made a message.
  virtual void flush() = 0;
};

/// Posts each complete message as a CByteBuffer. The event handler must outlive it. Any thread may call.
class CReceiveBufferHandler : public IReceiveBufferHandler {
public:
  void push(const CByteBuffer& buffer) override;
  void flush() override;

protected:
  using Bytes = std::vector<unsigned char>;

  CReceiveBufferHandler(event::CEventHandler& eventHandler, int eventId)
      : m_eventHandler(eventHandler), m_eventId(eventId) {}

  /// Of the first message in the content; 0 while that is incomplete.
  virtual std::size_t messageLength(const Bytes& content) const = 0;

  /// Needs the lock.
  boost::shared_ptr<CByteBuffer> take(std::size_t length);

  mutable std::mutex m_mutex;  // guards m_content
  Bytes m_content;

private:
  event::CEventHandler& m_eventHandler;
  const int m_eventId;
};

/// A message ends with the end-of-frame byte, which is part of it.
class CEOFReceiveBufferHandler : public CReceiveBufferHandler {
public:
  CEOFReceiveBufferHandler(event::CEventHandler& eventHandler, int eventId, char endOfFrame)
      : CReceiveBufferHandler(eventHandler, eventId), m_endOfFrame(static_cast<unsigned char>(endOfFrame)) {}

  /// Takes all that has not been posted.
  boost::shared_ptr<CByteBuffer> popNextMessage();

private:
  std::size_t messageLength(const Bytes& content) const override;

  const unsigned char m_endOfFrame;
};

class CFixedSizeReceiveBufferHandler : public CReceiveBufferHandler {
public:
  /// Throws CException for a size of 0.
  CFixedSizeReceiveBufferHandler(event::CEventHandler& eventHandler, int eventId, std::size_t messageSize);

  bool isComplete() const;
  /// Throws CException when no message is complete.
  boost::shared_ptr<CByteBuffer> popNextMessage();

private:
  std::size_t messageLength(const Bytes& content) const override;

  const std::size_t m_messageSize;
};

}  // namespace shared::communication
