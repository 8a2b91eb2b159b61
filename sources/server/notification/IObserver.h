#pragma once

#include <boost/shared_ptr.hpp>

#include "server/notification/INotification.h"

namespace notification {

class IObserver {
public:
  virtual ~IObserver() = default;

  /// Runs on the posting threads, maybe several at once, and holds them up: pick what is wanted and hand it on.
  virtual void observe(const boost::shared_ptr<INotification>& notification) = 0;
};

}  // namespace notification
