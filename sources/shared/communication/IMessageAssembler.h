#pragma once

#include <cstddef>

#include <boost/shared_array.hpp>

namespace shared::communication {

/// Puts a message together from its parts. Belongs to one thread.
class IMessageAssembler {
public:
  virtual ~IMessageAssembler() = default;

  /// A malformed part is logged and dropped; one that is out of sequence takes the partial message with it.
  virtual void appendPart(const boost::shared_array<unsigned char>& part, std::size_t size) = 0;
  /// Whether the latest part completed a message.
  virtual bool isCompleted() const = 0;
  /// Not a copy: the next part overwrites it.
  virtual boost::shared_array<unsigned char> message() const = 0;
  virtual std::size_t messageSize() const = 0;
};

}  // namespace shared::communication
