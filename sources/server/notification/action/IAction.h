#pragma once

#include <boost/shared_ptr.hpp>

namespace notification::action {

/// Carries what an observer has kept to its consumer. Runs on the posting threads, and must not wait.
template <typename T>
class IAction {
public:
  virtual ~IAction() = default;

  virtual void sendNotification(const boost::shared_ptr<T>& data) = 0;
};

}  // namespace notification::action
