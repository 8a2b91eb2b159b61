#pragma once

#include "server/database/IAcquisitionRequester.h"
#include "server/database/common/StoppableTask.h"
#include "shared/currentTime/Provider.h"

namespace database::common {

/// Deletes the values that have outlived their lifetime; their summaries stay. It goes in steps, each as large as takes
/// about a statement's time, from `firstStep` values on, with a pause after each in which others get the database; then
/// the room they took goes back to the file system. Each run also removes the values of keywords that are gone. A run
/// logs its failure instead of throwing.
class CPurgeTask : public CStoppableTask {
public:
  /// With a lifetime below one day, values are kept for ever.
  CPurgeTask(boost::shared_ptr<IAcquisitionRequester> acquisitions, int lifetimeInDays,
             shared::currentTime::CProvider clock = shared::currentTime::Provider(), int firstStep = 1000,
             std::chrono::milliseconds pause = std::chrono::milliseconds(10));

  void run() override;

private:
  void purge();

  const boost::shared_ptr<IAcquisitionRequester> m_acquisitions;
  const int m_lifetimeInDays;
  const shared::currentTime::CProvider m_clock;
  const int m_firstStep;
  const std::chrono::milliseconds m_pause;
};

}  // namespace database::common
