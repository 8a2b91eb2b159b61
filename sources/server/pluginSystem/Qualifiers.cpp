#include "server/pluginSystem/Qualifiers.h"

#include <algorithm>
#include <optional>

#include "shared/Log.h"
#include "shared/exception/Exception.h"

namespace pluginSystem {

using boost::posix_time::hours;
using boost::posix_time::ptime;
using database::entities::EEventType;

namespace {

constexpr int kWindowDays = 90;
constexpr int kHoursToEarnTrust = 96;
constexpr int kHopelessCrashCount = 20;
constexpr int kLowestSafeIndicator = 7;

struct TrackRecord {
  boost::posix_time::time_duration runningTime{0, 0, 0};
  int crashes = 0;
};

/// Only a run that ended well counts as running time.
TrackRecord trackRecordOf(const database::IPluginEventLoggerRequester::Events& newestFirst) {
  TrackRecord record;
  std::optional<ptime> loadDate;
  for (auto next = newestFirst.rbegin(); next != newestFirst.rend(); ++next) {
    const auto& event = **next;
    if (event.eventType() == EEventType::kLoad) {
      loadDate = event.eventDate();
    } else if (event.eventType() == EEventType::kCrash) {
      ++record.crashes;
    } else if (event.eventType() == EEventType::kUnload && loadDate) {
      record.runningTime += event.eventDate() - *loadDate;
      loadDate.reset();
    }
  }
  return record;
}

int indicatorOf(const TrackRecord& record) {
  const bool ranLongEnough = record.runningTime >= hours(kHoursToEarnTrust);
  if (record.crashes >= kHopelessCrashCount && !ranLongEnough)
    return 0;
  if (record.runningTime < hours(1))
    return IQualifier::kNotEnoughData;
  if (record.crashes == 0)
    return ranLongEnough ? 100 : IQualifier::kNotEnoughData;

  const std::int64_t runningHours = record.runningTime.hours();
  return static_cast<int>(std::min<std::int64_t>(runningHours * 100 / record.crashes / (kWindowDays * 24), 99));
}

CIdentityForQualifier identityOf(const IQualifier::IInformation& plugin) {
  return {plugin.getType(), plugin.getVersion()};
}

}  // namespace

CBasicQualifier::CBasicQualifier(boost::shared_ptr<database::IPluginEventLoggerRequester> pluginEvents,
                                 boost::shared_ptr<dataAccessLayer::IEventLogger> systemEvents)
    : m_pluginEvents(std::move(pluginEvents)), m_systemEvents(std::move(systemEvents)) {}

void CBasicQualifier::signalLoad(const IInformation& plugin) {
  addEventToDatabase(plugin, EEventType::kLoad, {});
}

void CBasicQualifier::signalUnload(const IInformation& plugin) {
  addEventToDatabase(plugin, EEventType::kUnload, {});
}

void CBasicQualifier::signalCrash(const IInformation& plugin, const std::string& reason) {
  addEventToDatabase(plugin, EEventType::kCrash, reason);
}

void CBasicQualifier::addEventToDatabase(const IInformation& plugin, const EEventType& type,
                                         const std::string& reason) const {
  try {
    m_pluginEvents->addEvent(plugin.getType(), plugin.getVersion().toString(), type, reason);
    if (type == EEventType::kCrash)
      m_systemEvents->addEvent(database::entities::ESystemEventCode::kPluginCrash, "plugin " + plugin.getIdentity(),
                               reason);
  } catch (const shared::exception::CEmptyResult& error) {
    VIRELO_LOG(error) << "Error when adding plugin " << type.toString() << " event in database : " << error.what();
  }
}

CIndicatorQualifier::CIndicatorQualifier(const boost::shared_ptr<database::IPluginEventLoggerRequester>& pluginEvents,
                                         boost::shared_ptr<dataAccessLayer::IEventLogger> systemEvents)
    : m_basicQualifier(pluginEvents, std::move(systemEvents)), m_pluginEvents(pluginEvents) {}

void CIndicatorQualifier::signalLoad(const IInformation& plugin) {
  m_basicQualifier.signalLoad(plugin);
  clearCachedIndicator(plugin);
}

void CIndicatorQualifier::signalUnload(const IInformation& plugin) {
  m_basicQualifier.signalUnload(plugin);
  clearCachedIndicator(plugin);
}

void CIndicatorQualifier::signalCrash(const IInformation& plugin, const std::string& reason) {
  m_basicQualifier.signalCrash(plugin, reason);
  clearCachedIndicator(plugin);
}

bool CIndicatorQualifier::isSafe(const IInformation& plugin) {
  const auto indicator = getQualityIndicator(plugin);
  return indicator == kNotEnoughData || indicator >= kLowestSafeIndicator;
}

int CIndicatorQualifier::getQualityIndicator(const IInformation& plugin) {
  const auto identity = identityOf(plugin);
  const std::lock_guard lock(m_mutex);
  auto cached = m_indicators.find(identity);
  if (cached == m_indicators.end())
    cached = m_indicators.emplace(identity, computeQualityIndicator(plugin)).first;
  return cached->second;
}

int CIndicatorQualifier::computeQualityIndicator(const IInformation& plugin) const {
  const ptime windowStart(boost::gregorian::day_clock::universal_day() - boost::gregorian::days(kWindowDays));
  return indicatorOf(
      trackRecordOf(m_pluginEvents->getPluginEvents(plugin.getType(), plugin.getVersion().toString(), windowStart)));
}

void CIndicatorQualifier::clearCachedIndicator(const IInformation& plugin) {
  const std::lock_guard lock(m_mutex);
  m_indicators.erase(identityOf(plugin));
}

}  // namespace pluginSystem
