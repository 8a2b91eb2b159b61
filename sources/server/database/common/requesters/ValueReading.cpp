#include "server/database/common/requesters/ValueReading.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "server/database/common/SummaryPeriod.h"
#include "shared/Log.h"
#include "shared/dateTime/IsoTime.h"

namespace database::common::requesters {
namespace {

using boost::posix_time::ptime;
using entities::EAcquisitionSummaryType;
using tables::kAcquisition;

constexpr std::size_t kValuesPerRead = 1000;
constexpr std::size_t kBytesPerRead = 1 << 20;
// A history's page is handed on as it is read and held by nobody: it is bounded by its bytes, and by its count only so
// that a page of small values does not hold its turn for long. PostgreSQL pays a round trip and a plan for each.
constexpr std::size_t kValuesPerPage = 10'000;

Conditions valuesOf(int keywordId) {
  return {{kAcquisition.keywordId, keywordId}};
}

// The values of the range after the last row read. Past the first page the range's start gives way to the last row's
// date, as it is stored, rather than joining it: the index then starts each page where the last one ended, not at the
// range's start, and the engine's comparison of the texts is the one that ordered the rows. A keyword's dates are its
// rows' keys, so no other row shares the last one's date. Without a start the range has no end either.
Conditions after(int keywordId, const ptime& from, const ptime& to, const std::optional<std::string>& last) {
  std::optional<DateBound> lower, upper;
  if (last)
    lower = DateBound{">", CSqlExpression::ownText(*last)};
  else if (!from.is_not_a_date_time())
    lower = DateBound{">=", from};
  if (!from.is_not_a_date_time() && !to.is_not_a_date_time())
    upper = DateBound{"<=", to};
  return ofKeyword(keywordId, lower, upper);
}

/// Hands on each row of a select of dates and values as it is read, the date as toIsoString writes it, which a date
/// stored by the server already is. A row whose date cannot be read is logged and skipped, as by the other adapters;
/// it still counts among the rows read and its date may be the last, so that a read by pages goes on after it.
struct CHistoryRows : adapters::IResultAdapter {
  bool adapt(IResultHandler& rows) override {
    if (rows.getColumnCount() != 2)
      return false;
    shared::dateTime::CCanonicalIsoStrings canonical;
    std::string rewritten;
    while (rows.nextStep()) {
      auto date = rows.extractValueAsText(0);
      ++read;
      last.assign(date);
      if (!canonical.contains(date)) {
        try {
          rewritten = shared::dateTime::toIsoString(shared::dateTime::fromIsoString(std::string(date)));
        } catch (const std::exception& exception) {
          VIRELO_LOG(error) << "Skipping a row that cannot be read : " << exception.what();
          continue;
        }
        date = rewritten;
      }
      const auto value = rows.extractValueAsText(1);
      ++count;
      bytes += value.size();
      readOne(date, value);
    }
    return true;
  }

  IAcquisitionRequester::TextFunction readOne;
  std::size_t read = 0;   // rows, those skipped too
  std::size_t count = 0;  // rows handed on
  std::size_t bytes = 0;  // of the values handed on
  std::string last;       // the last row's date, as stored
};

}  // namespace

Conditions ofKeyword(int keywordId, const std::optional<DateBound>& lower, const std::optional<DateBound>& upper) {
  const CQuery::CFunction pair("(", kAcquisition.keywordId, ", ", kAcquisition.date, ")");
  const auto bound = [&](const DateBound& date) {
    return Condition(pair, date.comparison, CQuery::CFunction("(", CSqlExpression(keywordId), ", ", date.date, ")"));
  };
  Conditions conditions;
  conditions.push_back(lower ? bound(*lower) : Condition(kAcquisition.keywordId, ">=", keywordId));
  conditions.push_back(upper ? bound(*upper) : Condition(kAcquisition.keywordId, "<=", keywordId));
  return conditions;
}

CQuery& keywordDateOrder(CQuery& query) {
  return query.orderBy(kAcquisition.keywordId, CQuery::kAsc, kAcquisition.date);
}

CValueReading::CValueReading(const Engine& engine) : m_engine(engine), m_values(engine, kAcquisition) {}

void CValueReading::exportAll(int keywordId, const IAcquisitionRequester::ExportFunction& exportOneLine) const {
  const auto count = m_engine->queryCount(*m_values.select(valuesOf(keywordId), CQuery::count()));
  readAll(keywordId, Time(), Time(),
          [&](const Time& date, const std::string& value) { exportOneLine(date, value, count); });
}

std::vector<boost::tuple<CValueReading::Time, std::string>> CValueReading::get(int keywordId, const Time& timeFrom,
                                                                               const Time& timeTo, int limit) const {
  std::vector<boost::tuple<Time, std::string>> values;
  auto wanted = limit > 0 ? static_cast<std::size_t>(limit) : std::numeric_limits<std::size_t>::max();
  ReadPosition position;
  while (!position.isOver && wanted > 0)
    wanted -= readPage(keywordId, timeFrom, timeTo, position, wanted, [&values](auto date, auto value) {
      values.emplace_back(shared::dateTime::fromIsoString(std::string(date)), std::string(value));
    });
  return values;
}

// The function has each page once the database is free again.
void CValueReading::readAll(int keywordId, const Time& timeFrom, const Time& timeTo,
                            const IAcquisitionRequester::ValueFunction& readOne) const {
  std::vector<boost::tuple<Time, std::string>> page;
  for (ReadPosition position; !position.isOver; page.clear()) {
    readPage(keywordId, timeFrom, timeTo, position, std::numeric_limits<std::size_t>::max(),
             [&page](auto date, auto value) {
               page.emplace_back(shared::dateTime::fromIsoString(std::string(date)), std::string(value));
             });
    for (const auto& row : page)
      readOne(row.get<0>(), row.get<1>());
  }
}

void CValueReading::readNextPage(int keywordId, const Time& timeFrom, const Time& timeTo, ReadPosition& position,
                                 const IAcquisitionRequester::TextFunction& readOne) const {
  if (!position.isOver)
    readPage(keywordId, timeFrom, timeTo, position, std::numeric_limits<std::size_t>::max(), readOne);
}

// At most `wanted` values after the position, each handed to `readOne` as the engine reads it, in a turn of its own
// at the database, so that a long history, read a page at a time, keeps no one else waiting. A page holds about
// kBytesPerRead of values, and at least one; its size grows from one value as the values read allow. The range is
// over when the engine gives fewer rows than asked, whether or not each could be handed on. Returns those handed on.
template <typename Function>
std::size_t CValueReading::readPage(int keywordId, const Time& timeFrom, const Time& timeTo, ReadPosition& position,
                                    std::size_t wanted, Function&& readOne) const {
  const auto asked = std::min(position.pageSize, wanted);
  const auto query =
      m_values.select(after(keywordId, timeFrom, timeTo, position.last), kAcquisition.date, kAcquisition.value);
  keywordDateOrder(*query).limit(static_cast<int>(asked));
  CHistoryRows rows;
  rows.readOne = std::ref(readOne);
  m_engine->queryEntities(&rows, *query);
  if (rows.read > 0)
    position.last = std::move(rows.last);
  position.isOver = rows.read < asked;
  const auto fitting = std::max<std::size_t>(
      1, kBytesPerRead * std::max<std::size_t>(rows.count, 1) / std::max<std::size_t>(rows.bytes, 1));
  position.pageSize = std::min({position.pageSize * 2, fitting, kValuesPerPage});
  return rows.count;
}

// A page ends where its last value's hour does, so a dense history is read an hour's first values at a time, and a
// sparse one a page of hours at a time. The dates are read as stored: one that cannot be read is logged and left out,
// yet counts among the page's rows, and when it is the page's last the next page starts after it as it is stored.
std::vector<SummaryPeriod> CValueReading::periodsOfValues(int keywordId) const {
  std::vector<Time> hours;
  for (std::optional<DateBound> next;;) {
    const auto query = m_values.select(ofKeyword(keywordId, next, std::nullopt), kAcquisition.date);
    const auto stored = m_values.readValues<std::string>(keywordDateOrder(*query).limit(kValuesPerRead));
    std::optional<Time> last;
    for (const auto& text : stored) {
      try {
        last = shared::dateTime::fromIsoString(text);
      } catch (const std::exception& exception) {
        VIRELO_LOG(error) << "Skipping a row that cannot be read : " << exception.what();
        last.reset();
        continue;
      }
      const auto hour = SummaryPeriod(EAcquisitionSummaryType::kHour, *last).start;
      if (hours.empty() || hours.back() != hour)
        hours.push_back(hour);
    }
    if (stored.size() < kValuesPerRead)
      break;
    if (last)
      next = DateBound{">=", SummaryPeriod(EAcquisitionSummaryType::kHour, *last).end};
    else
      next = DateBound{">", CSqlExpression::ownText(stored.back())};
  }
  std::vector<SummaryPeriod> periods;
  for (const auto type : kSummaryTypes) {
    for (const auto& hour : hours) {
      const SummaryPeriod period(type, hour);
      if (periods.empty() || periods.back().type != type || periods.back().start != period.start)
        periods.push_back(period);
    }
  }
  return periods;
}

}  // namespace database::common::requesters
