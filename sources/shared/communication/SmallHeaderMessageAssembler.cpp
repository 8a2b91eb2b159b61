/*
 * Rebuilds a message from parts that must arrive in order, each with its index and the part count
 * in front. The first part sets the count and the room; later ones are appended while both header
 * bytes fit what is expected. A gap drops what was gathered, and a new first part starts afresh.
 */
#include "shared/communication/SmallHeaderMessageAssembler.h"

#include <algorithm>

#include "shared/Log.h"
#include "shared/communication/SmallHeaderMessageCutter.h"

namespace shared::communication {

SmallHeaderMessageAssembler::SmallHeaderMessageAssembler(std::size_t maxMessageSize)
    : m_payloadPerPart(maxMessageSize - kSmallHeaderSize) {}

void SmallHeaderMessageAssembler::appendPart(const boost::shared_array<unsigned char>& part, std::size_t size) {
  m_completed = false;
  if (size <= kSmallHeaderSize) {
    VIRELO_LOG(error) << "Receive empty or bad formatted message ==> ignored";
    return;
  }
  const unsigned index = part[0];
  const unsigned count = part[1];
  const auto payloadSize = size - kSmallHeaderSize;

  // A part 0 in mid-message also lands here; it drops the old message but is itself still used.
  if (isGathering() && (index != m_nextIndex || count != m_partCount)) {
    dropPartialMessage();
    if (index != 0)
      return;
  }
  if (index == 0)
    beginMessage(count);

  // A later part without its first one gets no room, and is refused since its payload has at least
  // one byte. With 8 bytes per part and 3 parts, the second part finds 24 - 8 = 16.
  const auto room = index == m_nextIndex ? m_partCount * m_payloadPerPart - m_size : 0;
  if (payloadSize > room) {
    VIRELO_LOG(error) << "Receive bad formatted message (too big) ==> ignored";
    return;
  }

  std::copy_n(part.get() + kSmallHeaderSize, payloadSize, m_buffer.get() + m_size);
  m_size += payloadSize;
  m_completed = index + 1 == count;
  m_nextIndex = m_completed ? 0 : index + 1;
}

void SmallHeaderMessageAssembler::beginMessage(unsigned partCount) {
  const auto needed = partCount * m_payloadPerPart;
  if (needed > m_capacity) {
    // Left uninitialised, so that a short message costs only the pages that it fills.
    m_buffer.reset(new unsigned char[needed]);
    m_capacity = needed;
  }
  m_partCount = partCount;
  m_size = 0;
}

void SmallHeaderMessageAssembler::dropPartialMessage() {
  VIRELO_LOG(error) << "Receive bad formatted message (part " << m_nextIndex << " of " << m_partCount
                    << " is missing) ==> ignored";
  m_nextIndex = 0;
  m_size = 0;
}

}  // namespace shared::communication
