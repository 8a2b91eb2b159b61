/*
 * Closes the hours, days, months and years that are over by having the acquisition requester save
 * a summary for the keywords with data in them. The first run looks at the periods around each
 * keyword's last value; later runs walk hour by hour from m_firstOpenHour to the start of the
 * current hour. Both ways end in close, which passes over a summary that exists, so a period may
 * be visited more than once. An exception in closing a period for one keyword is caught in the
 * keyword loops, and run catches the rest.
 */
#include "server/database/common/SummaryDataTask.h"

#include <boost/date_time/posix_time/time_formatters.hpp>

#include "shared/Log.h"
#include "shared/Text.h"
#include "shared/exception/Exception.h"

namespace database::common {
namespace {

using boost::posix_time::hours;
using entities::EAcquisitionSummaryType;
using shared::exception::CEmptyResult;

const char* labelOf(const SummaryPeriod& period) {
  // Indexed by the period's type, so the labels must stay in the order of the enum's values; at
  // throws for a type beyond them.
  constexpr std::array kLabels{"HOUR", "DAY", "MONTH", "YEAR"};
  return kLabels.at(period.type);
}

void logFailure(const std::exception& error) {
  VIRELO_LOG(error) << "Error in computing summary values :" << error.what();
}

}  // namespace

CSummaryDataTask::CSummaryDataTask(boost::shared_ptr<IAcquisitionRequester> acquisitions,
                                   boost::shared_ptr<IKeywordRequester> keywords, Closed closed,
                                   shared::currentTime::CProvider clock)
    : m_acquisitions(std::move(acquisitions)),
      m_keywords(std::move(keywords)),
      m_closed(std::move(closed)),
      m_clock(std::move(clock)) {}

void CSummaryDataTask::run() {
  shared::CLog::setThreadName("Summary computing task");
  VIRELO_LOG(information) << "Start computing summary values";
  try {
    const SummaryPeriod current(EAcquisitionSummaryType::kHour, m_clock.now());
    if (m_firstOpenHour)
      closeHoursBefore(current.start);
    else
      catchUp(current.start);
    VIRELO_LOG(information) << "End of computing summary values";
  } catch (const std::exception& error) {
    logFailure(error);
  }
}

// The dates come from one read, because the plugins that are starting meanwhile move them on.
void CSummaryDataTask::catchUp(const Time& currentHour) {
  // Set before anything is read, so that the catch-up is tried in one run only: the next goes on
  // from this hour even if this one fails or is stopped.
  m_firstOpenHour = currentHour;
  for (const auto& keyword : m_keywords->getAllKeywords()) {
    if (isStopped())
      return;
    try {
      // A date that another writer stored in a form of its own tells no hour.
      if (keyword->type() != IKeywordRequester::EKeywordDataType::kNumeric ||
          keyword->lastAcquisitionDate().is_special())
        continue;
      // A number is never empty, so an empty last value is a keyword that has none, whose date reads as now.
      if (keyword->lastAcquisitionValue().empty()) {
        throw CEmptyResult(
            shared::concat("Cannot retrieve any acquisition for the keyword id=", keyword->id(), " in database"));
      }
      catchUpOn(*keyword, currentHour);
    } catch (const CEmptyResult& error) {
      VIRELO_LOG(debug) << "Cannot compute summary values : " << error.what();
    } catch (const std::exception& error) {
      logFailure(error);
    }
  }
}

// The hour before the last value's is open too if the server stopped before the run that was to close it.
void CSummaryDataTask::catchUpOn(const entities::CKeyword& keyword, const Time& currentHour) {
  const auto& lastDate = keyword.lastAcquisitionDate();
  for (const auto type : kSummaryTypes) {
    // With a last value at 00:20 on 1 May and a restart at 02:05, the hours from 23:00 and 00:00,
    // the day 30 April and the month April are over by 02:00 and are closed; 1 May, May and the
    // year stay open.
    for (const auto& period : {SummaryPeriod(type, lastDate - hours(1)), SummaryPeriod(type, lastDate)}) {
      if (period.end <= currentHour)
        close(period, keyword.id(), keyword.friendlyName());
    }
  }
}

void CSummaryDataTask::closeHoursBefore(const Time& currentHour) {
  Summaries computed;
  // A reference to the member, so the progress outlives the run: after an exception that ends the
  // loop, the next run starts again at the hour that failed.
  auto& hour = *m_firstOpenHour;
  hour = std::min(hour, currentHour - hours(1));  // the clock may have been set back
  for (; hour < currentHour && !isStopped(); hour += hours(1)) {
    hour = skipEmptyDay(hour, currentHour);
    for (const auto type : kSummaryTypes) {
      // A period is closed in its last hour: at 23:00 the day ends with the hour, and on a month's
      // last day the month does too. Longer periods find their keywords through the summaries of
      // their source type, so kSummaryTypes must name that type first.
      if (const SummaryPeriod period(type, hour); period.end == hour + hours(1))
        closeForAllKeywords(period, computed);
    }
  }
  // After a stop, what was computed until then is still handed over.
  if (!computed.empty() && m_closed)
    m_closed(std::move(computed));
}

// A machine without a clock of its own starts in 1970, and then jumps over decades.
CSummaryDataTask::Time CSummaryDataTask::skipEmptyDay(const Time& hour, const Time& currentHour) const {
  const SummaryPeriod day(EAcquisitionSummaryType::kDay, hour);
  if (hour != day.start || day.end > currentHour)
    return hour;
  std::vector<int> keywordIds;
  m_acquisitions->getKeywordsHavingDate(day.start, day.end, keywordIds);
  // The day's last hour is returned, not the next day, because days, months and years are closed
  // at the hour they end with: an empty day goes from 00:00 straight to 23:00, and one query
  // replaces the work on the 23 hours between.
  return keywordIds.empty() ? day.end - hours(1) : hour;
}

void CSummaryDataTask::closeForAllKeywords(const SummaryPeriod& period, Summaries& computed) {
  std::vector<int> keywordIds;
  if (period.isHour())
    m_acquisitions->getKeywordsHavingDate(period.start, period.end, keywordIds);
  else
    m_acquisitions->getKeywordsHavingSummary(period.sourceType(), period.start, period.end, keywordIds);

  for (const int keywordId : keywordIds) {
    if (isStopped())
      return;
    try {
      if (auto summary = close(period, keywordId, std::to_string(keywordId)))
        computed.push_back(std::move(summary));
    } catch (const CEmptyResult& error) {
      VIRELO_LOG(information) << "Cannot compute " << labelOf(period) << " summary value : " << error.what();
    } catch (const std::exception& error) {
      VIRELO_LOG(error) << "Error in computing " << labelOf(period) << " summary values :" << error.what();
    }
  }
}

boost::shared_ptr<entities::CAcquisitionSummary> CSummaryDataTask::close(const SummaryPeriod& period, int keywordId,
                                                                         const std::string& keywordLabel) {
  if (m_acquisitions->summaryDataExists(keywordId, period.type, period.start))
    return {};

  const auto logProgress = [&](const char* progress) {
    VIRELO_LOG(debug) << "    Computing " << labelOf(period) << " : " << keywordLabel << " @ "
                      << to_simple_string(period.start) << progress;
  };
  logProgress(" ...");
  auto summary = m_acquisitions->saveSummaryData(keywordId, period.type, period.start);
  logProgress(" done");
  return summary;
}

}  // namespace database::common
