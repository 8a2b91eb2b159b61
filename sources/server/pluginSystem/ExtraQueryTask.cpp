#include "server/pluginSystem/ExtraQueryTask.h"

#include <utility>

#include "shared/exception/Exception.h"

namespace task::plugins {

namespace {

std::string nameOf(const pluginSystem::IInstance* instance, const shared::plugin::vPluginApi::IExtraQueryData& query) {
  if (!instance)
    throw shared::exception::CInvalidParameter("pluginInstance");
  return "plugins." + instance->about()->getType() +
         (query.getDevice().empty() ? ":extraQueries." : ":deviceExtraQueries.") + query.getQuery() + ".name";
}

}  // namespace

CExtraQuery::CExtraQuery(boost::shared_ptr<pluginSystem::IInstance> pluginInstance,
                         boost::shared_ptr<pluginSystem::CExtraQuery> query)
    : m_pluginInstance(std::move(pluginInstance)),
      m_query(std::move(query)),
      m_name(nameOf(m_pluginInstance.get(), *m_query->getData())) {}

void CExtraQuery::doWork(TaskProgressFunc reportProgress) {
  const auto instance = std::move(m_pluginInstance);
  m_query->setProgressCallback(std::move(reportProgress));
  try {
    instance->postExtraQuery(m_query, m_taskId);
  } catch (...) {
    m_query->setProgressCallback(nullptr);
    throw;
  }
  // Dropped when the query has been answered; else it keeps the task from passing for a success.
  m_query->sendError("The target did not answer the callback");
}

}  // namespace task::plugins
