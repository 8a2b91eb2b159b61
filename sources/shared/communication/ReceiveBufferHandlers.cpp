/*
 * Collects pushed bytes and posts every complete message among them, leaving the unfinished rest
 * for the next push. The derived classes only decide, through messageLength, where the first
 * message ends. One mutex guards the content, and posting happens while it is held, so messages
 * are posted in the order of their bytes.
 */
#include "shared/communication/ReceiveBufferHandlers.h"

#include "shared/exception/Exception.h"

namespace shared::communication {

void CReceiveBufferHandler::push(const CByteBuffer& buffer) {
  const std::lock_guard lock(m_mutex);
  m_content.insert(m_content.end(), buffer.begin(), buffer.end());
  // One push may complete several messages or none: with a fixed size of 4, ten bytes post two and
  // leave 2.
  while (const auto length = messageLength(m_content))
    m_eventHandler.postEvent(m_eventId, *take(length));
}

void CReceiveBufferHandler::flush() {
  const std::lock_guard lock(m_mutex);
  m_content.clear();
}

boost::shared_ptr<CByteBuffer> CReceiveBufferHandler::take(std::size_t length) {
  auto message = boost::make_shared<CByteBuffer>(m_content.data(), length);
  // Erased only after the message is built from these bytes, as the erase moves the rest to the
  // front.
  m_content.erase(m_content.begin(), m_content.begin() + static_cast<std::ptrdiff_t>(length));
  return message;
}

boost::shared_ptr<CByteBuffer> CEOFReceiveBufferHandler::popNextMessage() {
  const std::lock_guard lock(m_mutex);
  return take(m_content.size());
}

std::size_t CEOFReceiveBufferHandler::messageLength(const Bytes& content) const {
  const auto last = std::find(content.begin(), content.end(), m_endOfFrame);
  // The 1 takes in the end byte: if that is ';', "ab;cd" gives 3.
  return last == content.end() ? 0 : last - content.begin() + 1;
}

CFixedSizeReceiveBufferHandler::CFixedSizeReceiveBufferHandler(event::CEventHandler& eventHandler, int eventId,
                                                               std::size_t messageSize)
    : CReceiveBufferHandler(eventHandler, eventId), m_messageSize(messageSize) {
  // A length of 0 means incomplete, so with this size nothing would ever be posted.
  if (messageSize == 0)
    throw exception::CException("Invalid message size");
}

bool CFixedSizeReceiveBufferHandler::isComplete() const {
  const std::lock_guard lock(m_mutex);
  return messageLength(m_content) != 0;
}

boost::shared_ptr<CByteBuffer> CFixedSizeReceiveBufferHandler::popNextMessage() {
  const std::lock_guard lock(m_mutex);
  if (messageLength(m_content) == 0)
    throw exception::CException(
        "CFixedSizeReceiveBufferHandler : Can not pop incompleted message. Call isComplete to check if a message is "
        "available");
  return take(m_messageSize);
}

std::size_t CFixedSizeReceiveBufferHandler::messageLength(const Bytes& content) const {
  return content.size() >= m_messageSize ? m_messageSize : 0;
}

}  // namespace shared::communication
