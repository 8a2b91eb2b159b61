#pragma once

#include <cstddef>
#include <vector>

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

namespace shared::communication {

/// The bytes of one queue message, valid while this object lives.
class IMessageCutterPart {
public:
  virtual ~IMessageCutterPart() = default;

  virtual const unsigned char* formattedMessage() const = 0;
  virtual std::size_t formattedSize() const = 0;
};

/// Cuts a message into parts that fit a queue. Any thread may call.
class IMessageCutter {
public:
  using Parts = std::vector<boost::shared_ptr<IMessageCutterPart>>;

  virtual ~IMessageCutter() = default;

  /// No parts for an empty message; null, and an error in the log, for one that is too big.
  virtual boost::shared_ptr<Parts> cut(const boost::shared_array<unsigned char>& message, std::size_t size) const = 0;
};

}  // namespace shared::communication
