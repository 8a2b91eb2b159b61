#pragma once

namespace notification {

/// One notification is shared by all its observers and their threads, so nobody changes it or the record in it.
class INotification {
public:
  virtual ~INotification() = default;
};

}  // namespace notification
