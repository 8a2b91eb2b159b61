#pragma once

#include <string>

#include "server/pluginSystem/ExtraQuery.h"
#include "server/pluginSystem/IInstance.h"
#include "server/task/ITask.h"

// With the plugin system and not with the other tasks, which must not depend on it.
namespace task::plugins {

/// Hands an extra query to an instance and follows it to its answer.
class CExtraQuery final : public ITask {
public:
  CExtraQuery(boost::shared_ptr<pluginSystem::IInstance> pluginInstance,
              boost::shared_ptr<pluginSystem::CExtraQuery> query);

  /// A key of the plugin's own translations.
  std::string getName() const override { return m_name; }
  void onSetTaskId(const std::string& taskId) override { m_taskId = taskId; }
  void doWork(TaskProgressFunc reportProgress) override;

private:
  boost::shared_ptr<pluginSystem::IInstance> m_pluginInstance;  // let go with the run, which the task may outlive
  const boost::shared_ptr<pluginSystem::CExtraQuery> m_query;
  const std::string m_name;
  std::string m_taskId;
};

}  // namespace task::plugins
