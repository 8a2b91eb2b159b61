#pragma once

#include <exception>
#include <vector>

#include "server/database/Transaction.h"
#include "server/notification/Helpers.h"
#include "shared/Log.h"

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

/// The values of keywords that the transaction blacklists go in steps once it is committed, each a turn of its own. The
/// change is stored by then, so a failure is only logged: the next sweep takes what it left, as what a stop leaves.
template <typename Acquisitions>
void removeValuesAfterCommit(database::CTransaction& transaction, boost::shared_ptr<Acquisitions> acquisitions,
                             std::vector<int> keywordIds) {
  transaction.afterCommit([acquisitions = std::move(acquisitions), keywordIds = std::move(keywordIds)] {
    try {
      for (const int keywordId : keywordIds)
        acquisitions->removeValuesInSteps(keywordId);
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << "Fail to remove the values of a blacklisting, left to the next sweep : " << error.what();
    }
  });
}

}  // namespace dataAccessLayer
