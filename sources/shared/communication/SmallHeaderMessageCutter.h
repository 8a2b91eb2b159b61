#pragma once

#include "shared/communication/IMessageCutter.h"

namespace shared::communication {

/// Each part begins with one byte for its index and one for the number of parts.
constexpr std::size_t kSmallHeaderSize = 2;

class SmallHeaderMessageCutter : public IMessageCutter {
public:
  /// `maxMessageSize` is that of the queue. Throws CInvalidParameter if it leaves no room, or for more than 255 parts.
  SmallHeaderMessageCutter(std::size_t maxMessageSize, std::size_t maxPartCount);

  boost::shared_ptr<Parts> cut(const boost::shared_array<unsigned char>& message, std::size_t size) const override;

private:
  std::size_t m_payloadPerPart;
  std::size_t m_largestMessage;
};

}  // namespace shared::communication
