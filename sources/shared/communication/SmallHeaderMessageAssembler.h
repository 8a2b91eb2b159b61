/*
 * Keeps one buffer that grows when needed and is reused for the following messages, so what
 * message() returns is overwritten by later parts. Read it, with messageSize(), only while
 * isCompleted() holds, before the next appendPart.
 */
#pragma once

#include "shared/communication/IMessageAssembler.h"

namespace shared::communication {

/// The counterpart of SmallHeaderMessageCutter.
class SmallHeaderMessageAssembler : public IMessageAssembler {
public:
  /// `maxMessageSize` is that of the queue.
  explicit SmallHeaderMessageAssembler(std::size_t maxMessageSize);

  void appendPart(const boost::shared_array<unsigned char>& part, std::size_t size) override;
  bool isCompleted() const override { return m_completed; }
  boost::shared_array<unsigned char> message() const override { return m_buffer; }
  std::size_t messageSize() const override { return m_size; }

private:
  bool isGathering() const { return m_nextIndex != 0; }
  void beginMessage(unsigned partCount);
  void dropPartialMessage();

  std::size_t m_payloadPerPart;
  boost::shared_array<unsigned char> m_buffer;
  // Bytes allocated in m_buffer, while m_size counts those filled.
  std::size_t m_capacity = 0;
  std::size_t m_size = 0;
  unsigned m_partCount = 0;
  // The index that the next part must have; 0 means that no message is under way.
  unsigned m_nextIndex = 0;
  bool m_completed = false;
};

}  // namespace shared::communication
