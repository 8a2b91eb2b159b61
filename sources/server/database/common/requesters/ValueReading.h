#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/tuple/tuple.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/common/requesters/Table.h"

namespace database::common {
struct SummaryPeriod;
}

namespace database::common::requesters {

/// The reads of a keyword's values that the acquisition requester makes a page at a time, as IAcquisitionRequester says
/// of each: its history whole, in a range or as pages that the caller moves on, and the periods that its values fall
/// in. Any thread may call.
class CValueReading {
public:
  using Time = IAcquisitionRequester::Time;
  using ReadPosition = IAcquisitionRequester::ReadPosition;

  explicit CValueReading(const Engine& engine);

  void exportAll(int keywordId, const IAcquisitionRequester::ExportFunction& exportOneLine) const;
  std::vector<boost::tuple<Time, std::string>> get(int keywordId, const Time& timeFrom, const Time& timeTo,
                                                   int limit) const;
  void readAll(int keywordId, const Time& timeFrom, const Time& timeTo,
               const IAcquisitionRequester::ValueFunction& readOne) const;
  void readNextPage(int keywordId, const Time& timeFrom, const Time& timeTo, ReadPosition& position,
                    const IAcquisitionRequester::TextFunction& readOne) const;

  /// The periods of every type that hold values of the keyword, the hours first.
  std::vector<SummaryPeriod> periodsOfValues(int keywordId) const;

private:
  template <typename Function>
  std::size_t readPage(int keywordId, const Time& timeFrom, const Time& timeTo, ReadPosition& position,
                       std::size_t wanted, Function&& readOne) const;

  const Engine m_engine;
  const CTable m_values;
};

}  // namespace database::common::requesters
