#pragma once

#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "server/notification/INotification.h"

namespace database::entities {
struct CAcquisitionSummary;
}

namespace notification::summary {

/// Summaries have been computed, or computed anew. Observed with a basic::CObserver<summary::CNotification>.
class CNotification : public INotification {
public:
  using Summaries = std::vector<boost::shared_ptr<database::entities::CAcquisitionSummary>>;

  explicit CNotification(Summaries summaries) : m_summaries(std::move(summaries)) {}

  const Summaries& getSummaries() const { return m_summaries; }

private:
  const Summaries m_summaries;
};

}  // namespace notification::summary
