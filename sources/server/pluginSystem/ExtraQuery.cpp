#include "server/pluginSystem/ExtraQuery.h"

#include <utility>

namespace pluginSystem {

CExtraQuery::CExtraQuery(boost::shared_ptr<shared::plugin::vPluginApi::IExtraQueryData> data)
    : m_data(std::move(data)) {}

void CExtraQuery::sendSuccess(const shared::CDataContainer& result) {
  finish(true, "plugins.extraquery.success", {}, result);
}

void CExtraQuery::sendError(const std::string& errorMessage) {
  finish(false, "plugins.extraquery.fail", errorMessage, {});
}

void CExtraQuery::reportProgress(float progress, const std::string& message) {
  const std::lock_guard lock(m_mutex);
  if (m_report)
    m_report(true, progress, message, {}, {});
}

void CExtraQuery::setProgressCallback(task::ITask::TaskProgressFunc callback) {
  const std::lock_guard lock(m_mutex);
  m_report = std::move(callback);
}

void CExtraQuery::finish(bool succeeded, const char* message, const std::string& error,
                         const shared::CDataContainer& result) {
  const std::lock_guard lock(m_mutex);
  if (const auto report = std::exchange(m_report, nullptr))
    report(succeeded, 100.0F, message, error, result);
}

}  // namespace pluginSystem
