#pragma once

#include "server/notification/change/Notification.h"

namespace database::entities {
struct CAcquisition;
}

namespace notification::acquisition {

/// A keyword has a new value. The keyword's id stands beside the record, which this layer cannot look into.
class CNotification : public change::CNotification<database::entities::CAcquisition> {
public:
  CNotification(int keywordId, boost::shared_ptr<database::entities::CAcquisition> acquisition)
      : change::CNotification<database::entities::CAcquisition>(std::move(acquisition), change::EChangeType::kCreate),
        m_keywordId(keywordId) {}

  int getKeywordId() const { return m_keywordId; }
  const boost::shared_ptr<database::entities::CAcquisition>& getAcquisition() const { return getPayload(); }

private:
  const int m_keywordId;
};

}  // namespace notification::acquisition
