#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/tuple/tuple.hpp>

#include "server/database/IAcquisitionRequester.h"
#include "server/database/common/requesters/Table.h"

namespace database::common {
struct SummaryPeriod;
}

namespace database::common::requesters {

/// A bound of the dates of one keyword's rows: a comparison and the date, as a time or as it is stored.
struct DateBound {
  CQuery::Sql comparison;
  CSqlExpression date;
};

/// The rows of one keyword within the bounds, as comparisons of the pair (keyword, date), which only the keyword's
/// index answers. Read in the order of keywordDateOrder, PostgreSQL then reads the keyword's rows alone, where an
/// equality of the keyword beside comparisons of the date would let it walk the table's key, of the dates first,
/// through every keyword's rows in the range.
Conditions ofKeyword(int keywordId, const std::optional<DateBound>& lower, const std::optional<DateBound>& upper);
CQuery& keywordDateOrder(CQuery& query);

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
