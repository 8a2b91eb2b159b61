#pragma once

#include "server/database/Transaction.h"
#include "server/notification/Helpers.h"

// Observers must neither run under the database's lock nor hear of what is then rolled back.
namespace dataAccessLayer {

template <typename T>
void announce(database::CTransaction& transaction, boost::shared_ptr<T> data) {
  transaction.afterCommit([data = std::move(data)] { notification::CHelpers::postNotification(data); });
}

template <typename T>
void announce(database::CTransaction& transaction, boost::shared_ptr<T> record,
              const notification::change::EChangeType& changeType) {
  announce(transaction, boost::make_shared<notification::change::CNotification<T>>(std::move(record), changeType));
}

}  // namespace dataAccessLayer
