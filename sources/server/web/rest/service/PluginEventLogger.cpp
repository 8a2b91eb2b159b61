#include "server/web/rest/service/PluginEventLogger.h"

#include "server/database/IDataProvider.h"
#include "server/database/IPluginEventLoggerRequester.h"
#include "server/web/rest/Routes.h"

namespace web::rest::service {
namespace {

constexpr auto kKeyword = "pluginEventLogger";

}  // namespace

void CPluginEventLogger::configureDispatcher(CRestDispatcher& dispatcher) {
  // The words are the plugin's name, its version, in the longer route a date, and a last one that is not read.
  Routes routes(dispatcher, *this, kKeyword);
  routes.get("*/*/*", &CPluginEventLogger::getPluginEventLog);
  routes.get("*/*/*/*", &CPluginEventLogger::getPluginEventLogFrom);
}

Answer CPluginEventLogger::getPluginEventLog(const Words& words) const {
  const auto log = m_dataProvider->getPluginEventLoggerRequester();
  return generateSuccessJson(kKeyword, log->getPluginEventsAsJson(words[1], words[2]));
}

Answer CPluginEventLogger::getPluginEventLogFrom(const Words& words) const {
  const auto log = m_dataProvider->getPluginEventLoggerRequester();
  return generateSuccessJson(kKeyword, log->getPluginEventsAsJson(words[1], words[2], toDate(words[3])));
}

}  // namespace web::rest::service
