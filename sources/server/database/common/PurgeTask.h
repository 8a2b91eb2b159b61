#pragma once

#include "server/database/IAcquisitionRequester.h"
#include "server/database/common/StoppableTask.h"
#include "shared/currentTime/Provider.h"

namespace database::common {

/// Deletes the values that have outlived their lifetime; their summaries stay. It goes in steps, each a transaction of
/// up to `mostPerStep` values that ends as soon as another writer waits, in chunks that each take about a statement's
/// time, from `firstStep` values on; after each step, a pause in which others get the database. Then the room they
/// took goes back to the file system. Each run also removes the values of keywords that are gone, whatever the
/// lifetime. A run logs its failure instead of throwing.
class CPurgeTask : public CStoppableTask {
public:
  static constexpr int kMostValuesPerStep = 250'000;

  /// With a lifetime below one day, the values of keywords that exist are kept for ever.
  CPurgeTask(boost::shared_ptr<IAcquisitionRequester> acquisitions, int lifetimeInDays,
             shared::currentTime::CProvider clock = shared::currentTime::Provider(), int firstStep = 1000,
             std::chrono::milliseconds pause = std::chrono::milliseconds(10), int mostPerStep = kMostValuesPerStep);

  void run() override;

private:
  void purge();

  const boost::shared_ptr<IAcquisitionRequester> m_acquisitions;
  const int m_lifetimeInDays;
  const shared::currentTime::CProvider m_clock;
  const int m_firstStep;
  const std::chrono::milliseconds m_pause;
  const int m_mostPerStep;
};

}  // namespace database::common
