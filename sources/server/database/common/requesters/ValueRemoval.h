#pragma once

#include <functional>
#include <optional>

#include <boost/date_time/posix_time/ptime.hpp>

#include "server/database/common/requesters/Table.h"

namespace database::common {
class CSteps;
}

namespace database::common::requesters {

/// The removals of many values that the acquisition requester makes, as IAcquisitionRequester says of each: the purge,
/// a keyword's values in steps, those of keywords that are gone, and the room that they leave. Any thread may call.
/// Once the engine's long work is stopped, each ends at its next step.
class CValueRemoval {
public:
  explicit CValueRemoval(const Engine& engine);

  int purge(const boost::posix_time::ptime& purgeDate, int limit) const;
  bool purgeStep(const boost::posix_time::ptime& purgeDate, CSteps& chunks,
                 std::optional<boost::posix_time::ptime>& deletedUpTo, int mostValues,
                 const std::function<bool()>& goesOn) const;
  void removeInSteps(int keywordId) const;
  /// Leaves the values of the keywords that `kept` answers true of.
  void removeForgotten(const std::function<bool(int keywordId)>& kept) const;
  void releaseFreeSpace() const;

private:
  /// The values of at most `limit` dates before purgeDate and after deletedUpTo, which moves to the last of them.
  int purgeAfter(const boost::posix_time::ptime& purgeDate, int limit,
                 std::optional<boost::posix_time::ptime>& deletedUpTo) const;
  std::optional<int> nextKeywordWithValues(std::optional<int> after) const;

  const Engine m_engine;
  const CTable m_values;
};

}  // namespace database::common::requesters
