#pragma once

#include "server/notification/basic/Notification.h"
#include "shared/enumeration/ExtendedEnum.h"

namespace notification::change {

VIRELO_ENUM(EChangeType, kCreate, kUpdate, kDelete, kBlacklist);

template <typename T>
class CNotification : public basic::CNotification<T> {
public:
  CNotification(boost::shared_ptr<T> payload, const EChangeType& changeType)
      : basic::CNotification<T>(std::move(payload)), m_changeType(changeType) {}

  const EChangeType& getChangeType() const { return m_changeType; }

private:
  const EChangeType m_changeType;
};

}  // namespace notification::change
