#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "server/notification/INotification.h"

namespace notification::basic {

template <typename T>
class CNotification : public INotification {
public:
  explicit CNotification(boost::shared_ptr<T> payload) : m_payload(std::move(payload)) {}

  const boost::shared_ptr<T>& getPayload() const { return m_payload; }

private:
  const boost::shared_ptr<T> m_payload;
};

}  // namespace notification::basic
