/*
 * Splits a message into parts of at most the queue's message size, each with its own copy of its
 * payload behind the two header bytes. The constructor fixes the payload per part and the largest
 * message; cut then only reads them, so one cutter serves any number of messages.
 */
#include "shared/communication/SmallHeaderMessageCutter.h"

#include <algorithm>
#include <limits>

#include <boost/smart_ptr/make_shared_object.hpp>

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace shared::communication {
namespace {

class SmallHeaderMessageCutterPart : public IMessageCutterPart {
public:
  SmallHeaderMessageCutterPart(std::size_t index, std::size_t count, const unsigned char* payload, std::size_t size) {
    m_bytes.reserve(kSmallHeaderSize + size);
    m_bytes.push_back(static_cast<unsigned char>(index));
    m_bytes.push_back(static_cast<unsigned char>(count));
    // Copied, so the part stays valid after the caller's message is gone.
    m_bytes.insert(m_bytes.end(), payload, payload + size);
  }

  const unsigned char* formattedMessage() const override { return m_bytes.data(); }
  std::size_t formattedSize() const override { return m_bytes.size(); }

private:
  std::vector<unsigned char> m_bytes;
};

}  // namespace

SmallHeaderMessageCutter::SmallHeaderMessageCutter(std::size_t maxMessageSize, std::size_t maxPartCount)
    : m_payloadPerPart(maxMessageSize - kSmallHeaderSize), m_largestMessage(maxPartCount * m_payloadPerPart) {
  // With a smaller size the subtraction above has wrapped, but the throw discards the result.
  if (maxMessageSize <= kSmallHeaderSize)
    throw exception::CInvalidParameter("maxMessageSize");
  // Index and count travel in one byte each, and a larger count would be cut off.
  if (maxPartCount > std::numeric_limits<unsigned char>::max())
    throw exception::CInvalidParameter("maxPartCount");
}

boost::shared_ptr<IMessageCutter::Parts> SmallHeaderMessageCutter::cut(
    const boost::shared_array<unsigned char>& message, std::size_t size) const {
  // Answers a null pointer, unlike an empty message, which gives an empty list.
  if (size > m_largestMessage) {
    VIRELO_LOG(error) << "CIpcAdapter::send : message is too big (" << size << " bytes) ==> ignored";
    return {};
  }

  // Rounds up: with 8 bytes per part, 17 bytes give (17 + 7) / 8 = 3 parts of 8, 8 and 1.
  const auto count = (size + m_payloadPerPart - 1) / m_payloadPerPart;
  auto parts = boost::make_shared<Parts>();
  for (std::size_t index = 0; index < count; ++index) {
    const auto offset = index * m_payloadPerPart;
    parts->push_back(boost::make_shared<SmallHeaderMessageCutterPart>(index, count, message.get() + offset,
                                                                      std::min(size - offset, m_payloadPerPart)));
  }
  return parts;
}

}  // namespace shared::communication
