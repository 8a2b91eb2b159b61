/*
 * Records plugin events and reads back those of one plugin name and version, latest date first, as
 * records or as pages of JSON. Both forms take their conditions from of() and sort alike, so they
 * select the same rows in the same order. Adds pass the table's floor check, which throws when
 * room is short.
 */
#include "server/database/IPluginEventLoggerRequester.h"
#include "server/database/common/requesters/Table.h"
#include "shared/currentTime/Provider.h"

namespace database::common::requesters {
namespace {

using tables::kPluginEventLogger;

class CPluginEventLoggerRequester : public IPluginEventLoggerRequester {
public:
  CPluginEventLoggerRequester(const Engine& engine, boost::shared_ptr<CSpaceFloor> floor)
      : m_events(engine, kPluginEventLogger, std::move(floor)) {}

  int addEvent(const std::string& pluginName, const std::string& pluginVersion, const entities::EEventType& eventType,
               const std::string& message) override {
    // The date is the clock's at the time of the call; a caller cannot choose it.
    return m_events.insert({{kPluginEventLogger.pluginName, pluginName},
                            {kPluginEventLogger.pluginVersion, pluginVersion},
                            {kPluginEventLogger.eventType, eventType},
                            {kPluginEventLogger.message, message},
                            {kPluginEventLogger.eventDate, shared::currentTime::Provider().now()}});
  }

  int addEvent(const entities::CPluginEventLogger& entry) override {
    // Only these four values are passed on: an id or a date in the entry is not used, and the
    // event is stamped anew.
    return addEvent(entry.pluginName(), entry.pluginVersion(), entry.eventType(), entry.message());
  }

  Events getPluginEvents(const std::string& pluginName, const std::string& pluginVersion) const override {
    return list(pluginName, pluginVersion, {});
  }

  Events getPluginEvents(const std::string& pluginName, const std::string& pluginVersion,
                         const boost::posix_time::ptime& fromDate) const override {
    // The comparison is strict: an event dated exactly fromDate is left out.
    return list(pluginName, pluginVersion, {{kPluginEventLogger.eventDate, ">", fromDate}});
  }

  JsonPages getPluginEventsAsJson(const std::string& pluginName, const std::string& pluginVersion) const override {
    // The order begins with the date and not the key, so the table first reads the ids of the
    // whole list, then the rows a page at a time. The pages read through m_events, so this
    // requester must outlive them.
    return m_events.listAsJsonPages({}, of(pluginName, pluginVersion, {}), kPluginEventLogger.eventDate, CQuery::kDesc,
                                    kPluginEventLogger.id, CQuery::kDesc);
  }

  JsonPages getPluginEventsAsJson(const std::string& pluginName, const std::string& pluginVersion,
                                  const boost::posix_time::ptime& fromDate) const override {
    return m_events.listAsJsonPages({}, of(pluginName, pluginVersion, {{kPluginEventLogger.eventDate, ">", fromDate}}),
                                    kPluginEventLogger.eventDate, CQuery::kDesc, kPluginEventLogger.id, CQuery::kDesc);
  }

private:
  // Works on its own copy and adds the plugin's two conditions at the end: with a date condition
  // three must hold, with an empty list two.
  static Conditions of(const std::string& pluginName, const std::string& pluginVersion, Conditions conditions) {
    conditions.emplace_back(kPluginEventLogger.pluginName, pluginName);
    conditions.emplace_back(kPluginEventLogger.pluginVersion, pluginVersion);
    return conditions;
  }

  Events list(const std::string& pluginName, const std::string& pluginVersion, Conditions conditions) const {
    // The id decides between events of the same date: of 8 and 9 stamped alike, 9 comes first.
    return m_events.list(of(pluginName, pluginVersion, std::move(conditions)), kPluginEventLogger.eventDate,
                         CQuery::kDesc, kPluginEventLogger.id, CQuery::kDesc);
  }

  const CEntityTable<entities::CPluginEventLogger> m_events;
};

}  // namespace

boost::shared_ptr<IPluginEventLoggerRequester> makePluginEventLoggerRequester(const Engine& engine,
                                                                              boost::shared_ptr<CSpaceFloor> floor) {
  return boost::make_shared<CPluginEventLoggerRequester>(engine, std::move(floor));
}

}  // namespace database::common::requesters
