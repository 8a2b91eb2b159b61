#pragma once

#include <functional>
#include <optional>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/IKeywordRequester.h"
#include "server/database/common/StoppableTask.h"
#include "server/database/common/SummaryPeriod.h"
#include "shared/currentTime/Provider.h"

namespace database::common {

/// Gives each period its summaries once it is over. The first run catches up, silently, on what the last stop left
/// open; each later run closes all periods that ended since the run before, and gives those it closed to `closed` at
/// its end, if it closed any. A run logs its failures instead of throwing, and a failure for one keyword does not hold
/// up the others.
class CSummaryDataTask : public CStoppableTask {
public:
  using Closed = std::function<void(IAcquisitionRequester::Summaries)>;

  CSummaryDataTask(boost::shared_ptr<IAcquisitionRequester> acquisitions, boost::shared_ptr<IKeywordRequester> keywords,
                   Closed closed, shared::currentTime::CProvider clock = shared::currentTime::Provider());

  void run() override;

private:
  using Summaries = IAcquisitionRequester::Summaries;
  using Time = boost::posix_time::ptime;

  void catchUp(const Time& currentHour);
  void catchUpOn(const entities::CKeyword& keyword, const Time& currentHour);

  void closeHoursBefore(const Time& currentHour);
  Time skipEmptyDay(const Time& hour, const Time& currentHour) const;
  void closeForAllKeywords(const SummaryPeriod& period, Summaries& computed);

  /// Empty if the summary exists already, or if there is nothing to summarise.
  boost::shared_ptr<entities::CAcquisitionSummary> close(const SummaryPeriod& period, int keywordId,
                                                         const std::string& keywordLabel);

  const boost::shared_ptr<IAcquisitionRequester> m_acquisitions;
  const boost::shared_ptr<IKeywordRequester> m_keywords;
  const Closed m_closed;
  const shared::currentTime::CProvider m_clock;
  std::optional<Time> m_firstOpenHour;  // none before the first run
};

}  // namespace database::common
